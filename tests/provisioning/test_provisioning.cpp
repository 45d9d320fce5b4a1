// Package provisioning: presence check, extraction (with crafted archives and with the package
// the build made), deletion at shutdown.

#include "engine/provisioning/provisioning.h"

#include "platform/dynlib.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/literals/literals.h"
#include "platform/messages.h"
#include "platform/winmsg.h"
#include "tests/common/builtparts.h"
#include "tests/common/files.h"
#include "tests/common/qtgtest.h"
#include "tests/common/scopedenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The thirteen-argument entry the package's library keeps for older callers.
using RasterizePdfProc = int (*)(const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// The library and its companion, in the order a folder listing by name gives.
QStringList renderFiles() {
    // Sorted so the list compares equal to libDirFiles, which also sorts by name, whichever name
    // comes first.
    QStringList names{PlainName(EncRenderCompanionName), PlainName(EncRenderLibraryName)};
    names.sort();
    return names;
}

// Counts the window messages posted to the main window.
class Recorder : public QObject {
public:
    // Event type numbers, in the order they were delivered.
    std::vector<int> messages;
    bool event(QEvent* e) override {
        // Events at or above QEvent::User count as posted window messages and are swallowed; all
        // others go to QObject.
        if (e->type() >= QEvent::User) {
            messages.push_back(int(e->type()));
            return true;
        }
        return QObject::event(e);
    }
    std::vector<int> take() {
        // Queued events for this object are delivered first, so messages posted but not yet
        // handled are counted. std::exchange then empties the list, so each call sees only new
        // messages.
        QCoreApplication::sendPostedEvents(this);
        return std::exchange(messages, {});
    }
};

// With symlink set, data is stored as the link target and permissions is ignored.
struct Entry {
    QByteArray name;
    QByteArray data;
    bool symlink = false;
    zip_uint32_t permissions = 0755;
};

// A ZIP written with libzip; every entry encrypted with the traditional PKWARE scheme when a
// password is given.
void writeZip(const QString& path, const std::vector<Entry>& entries, const QByteArray& password) {
    int err = 0;
    // ZIP_TRUNCATE makes an existing file at the path be rewritten from scratch.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const Entry& e : entries) {
        // libzip reads the buffer at zip_close, so it keeps its own copy.
        void* copy = malloc(size_t(std::max<qsizetype>(e.data.size(), 1)));
        memcpy(copy, e.data.constData(), size_t(e.data.size()));
        zip_source_t* src = zip_source_buffer(za, copy, zip_uint64_t(e.data.size()), 1);
        ASSERT_NE(src, nullptr);
        const zip_int64_t i = zip_file_add(za, e.name.constData(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << zip_strerror(za);
        // The Unix mode goes in the top 16 bits of the external attributes. For example, 0755 for
        // a regular file becomes (S_IFREG | 0755) << 16; links always get S_IFLNK | 0777.
        const zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777u) : (S_IFREG | e.permissions);
        ASSERT_EQ(
            zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, mode << 16),
            0);
        // With an empty password the entries stay unencrypted, which the "not encrypted" case
        // uses.
        if (!password.isEmpty()) {
            ASSERT_EQ(zip_file_set_encryption(za, zip_uint64_t(i), ZIP_EM_TRAD_PKWARE,
                                              password.constData()),
                      0);
        }
    }
    // libzip writes the archive only at zip_close, so write errors surface here.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// A one-page PDF with a filled rectangle, cross-reference offsets computed.
QByteArray smallPdf() {
    // The content stream sets the fill colour to blue with rg, then fills a 160×60 rectangle at
    // (20, 20) on a 200×100 page.
    const QByteArray content = "0 0 1 rg 20 20 160 60 re f\n";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "endstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's offset is taken before it is appended. The first object starts at 9, the
        // length of "%PDF-1.4\n".
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table lists five objects: the free object 0 and the four above. Each line is 20 bytes: a
    // 10-digit offset, a 5-digit generation, a flag, a space and a newline.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // startxref gives the byte offset of the "xref" keyword recorded above.
    pdf +=
        "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

class Provisioning : public ::testing::Test {
protected:
    QTemporaryDir work;  // holds crafted packages
    // Being the library folder's parent lets tests detect files written beside lib/ instead of
    // into it.
    QTemporaryDir outer; // parent of the library folder, to see nothing escapes
    QString libDir;
    Recorder recorder;

    void SetUp() override {
        ASSERT_TRUE(work.isValid() && outer.isValid());
        libDir = outer.filePath(QStringLiteral("lib")) + u'/';
        ASSERT_TRUE(QDir().mkpath(libDir));
        // LibraryDir and RenderPackagePath are globals shared with the code under test. TearDown
        // clears them, so no test sees another's state.
        LibraryDir = libDir;
        // Messages posted to the main window by the code under test land in the recorder.
        platform::SetMainWindow(&recorder);
    }
    void TearDown() override {
        platform::SetMainWindow(nullptr);
        LibraryDir.clear();
        RenderPackagePath.set({});
    }
    QStringList libDirFiles() const {
        // Hidden and System are included so hidden leftovers and special files also show up in
        // comparisons.
        return QDir(libDir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // A two-level package like the shipped one, made with the program's own names and passwords.
    QString craftPackage(const QByteArray& library, const QByteArray& companion) {
        // pw[0] encrypts the outer archive and pw[1] the inner one, the same order the shipped
        // package uses.
        const QList<QByteArray> pw =
            RevealHiddenTexts({HidPackagePassword, HidInnerPackagePassword});
        const QString package = work.filePath(PlainName(EncRenderPackageName));
        // The inner archive is named after the package's suffix. It is stored under that name
        // inside the outer archive, then deleted from disk.
        const QString inner = work.filePath(QFileInfo(package).suffix());
        writeZip(inner,
                 {{PlainName(EncRenderLibraryName).toUtf8(), library},
                  {PlainName(EncRenderCompanionName).toUtf8(), companion}},
                 pw[1]);
        writeZip(package, {{QFileInfo(package).suffix().toUtf8(), ReadAll(inner)}}, pw[0]);
        QFile::remove(inner);
        return package;
    }
};

// Four cases cover every mix of present and absent files; only the case with both present posts
// nothing.
TEST_F(Provisioning, PackageCheckPostsOnlyWhenAFileIsMissing) {
    struct Case {
        bool library, companion, posts;
    };
    const Case cases[] = {
        {true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        const QString lib = libDir + PlainName(EncRenderLibraryName);
        const QString comp = libDir + PlainName(EncRenderCompanionName);
        QFile::remove(lib);
        QFile::remove(comp);
        if (c.library) {
            EXPECT_TRUE(WriteAll(lib, "x"));
        }
        if (c.companion) {
            EXPECT_TRUE(WriteAll(comp, "x"));
        }
        // Cleared on every pass so the check on it reflects only this call.
        RenderPackagePath.set({});
        // PackageCheck returns 0 in every case; the outcome shows only in the posted message and
        // the stored package path.
        EXPECT_EQ(PackageCheck(), 0);
        const std::vector<int> expected =
            c.posts ? std::vector<int>{WM_CREATETEMPLIB} : std::vector<int>{};
        EXPECT_EQ(recorder.take(), expected) << c.library << c.companion;
        EXPECT_EQ(RenderLibraryName.get(), PlainName(EncRenderLibraryName));
        EXPECT_EQ(RenderCompanionName.get(), PlainName(EncRenderCompanionName));
        // When it posts, the package path is set to the package's name in the program folder;
        // otherwise it stays empty.
        EXPECT_EQ(QString::fromUtf8(RenderPackagePath.get()),
                  c.posts ? platform::ProgramFolder() + PlainName(EncRenderPackageName)
                          : QString());
    }
}

TEST_F(Provisioning, PackageCheckThreadAsksForExtraction) {
    // The library folder is empty, so the check run by the thread must ask for extraction once it
    // finishes.
    PackageCheckThread();
    WaitForPackageChecks();
    EXPECT_EQ(recorder.take(), std::vector<int>{WM_CREATETEMPLIB});
}

TEST_F(Provisioning, ExtractArchiveCases) {
    const QByteArray pw = "secret";
    // Incompressible, so the stored bytes are as long as the data.
    QByteArray big(300000, Qt::Uninitialized);
    // A linear congruential generator with a fixed seed, keeping the top byte of each state. The
    // data is the same on every run and does not compress.
    quint32 seed = 12345;
    for (char& b : big) {
        seed = seed * 1103515245u + 12345u;
        b = char(seed >> 24);
    }
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        QByteArray password;
        const char* error; // nullptr: succeeds
        QStringList files; // in the library folder afterwards
        // Cases leave the limits at the program's values unless they set them.
        qint64 limit = MaxPackageEntrySize;
        qint64 total = MaxPackageTotalSize;
    };
    const QString ok1 = QStringLiteral("one.so"), ok2 = QStringLiteral("two.so");
    const auto good = [&](const QString& p) {
        writeZip(p, {{"one.so", "first"}, {"two.so", big}}, pw);
    };
    const std::vector<Case> cases = {
        {"both files", good, pw, nullptr, {ok1, ok2}},
        {"wrong password", good, "not it", "Wrong password", {}},
        {"no password", good, "", "Wrong password", {}},
        {"missing package", [](const QString&) {}, pw, "Package not found", {}},
        {"not an archive",
         [&](const QString& p) { EXPECT_TRUE(WriteAll(p, QByteArray(4000, '\x42'))); },
         pw,
         "Damaged package",
         {}},
        {"truncated",
         [&](const QString& p) {
             good(p);
             QByteArray bytes = ReadAll(p);
             EXPECT_TRUE(WriteAll(p, bytes.left(bytes.size() / 2)));
         },
         pw,
         "Damaged package",
         {}},
        {"garbled data",
         [&](const QString& p) {
             good(p);
             // Spoil the middle of the second entry's stored bytes; the directory stays valid.
             QByteArray bytes = ReadAll(p);
             // The first "two.so" is the name in the entry's local header. Starting 200 bytes
             // after it stays inside the 300000 stored bytes and well away from the central
             // directory at the end.
             const qsizetype at = bytes.indexOf("two.so") + 200;
             for (qsizetype i = at; i < at + 64; ++i)
                 bytes[i] = char(bytes[i] ^ 0x5A);
             EXPECT_TRUE(WriteAll(p, bytes));
         },
         pw,
         "damaged package",
         {}},
        {"not encrypted",
         [&](const QString& p) {
             writeZip(p, {{"one.so", "first"}}, {});
         },
         pw,
         "not encrypted",
         {}},
        {"entry over the size limit", good, pw, "larger than 1000 bytes", {}, 1000},
        {"entries over the total limit",
         good,
         pw,
         "add up to more than",
         {},
         MaxPackageEntrySize,
         qint64(big.size())},
        {"parent escape",
         [&](const QString& p) {
             writeZip(p, {{"one.so", "first"}, {"../evil.so", "x"}}, pw);
         },
         pw,
         "Refused entry",
         {}},
        {"nested escape",
         [&](const QString& p) {
             writeZip(p, {{"sub/../../evil.so", "x"}}, pw);
         },
         pw,
         "Refused entry",
         {}},
        {"absolute",
         [&](const QString& p) {
             // An absolute path, pointing into outer, used as the entry name.
             writeZip(p, {{(outer.filePath(QStringLiteral("evil.so"))).toUtf8(), "x"}}, pw);
         },
         pw,
         "Refused entry",
         {}},
        {"symbolic link",
         [&](const QString& p) {
             // The entry's data is the link target, stored with the link mode by writeZip.
             writeZip(p, {{"one.so", "/etc/passwd", true}}, pw);
         },
         pw,
         "Refused entry",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The library folder is emptied between cases so each case's expected file list stands
        // alone.
        for (const QString& f : libDirFiles())
            QFile::remove(libDir + f);
        const QString zipPath = work.filePath(QStringLiteral("case.zip"));
        QFile::remove(zipPath);
        // The "missing package" maker writes nothing, so no file exists at zipPath.
        c.make(zipPath);
        if (c.error) {
            // Only a platform::SystemError whose text contains the expected fragment passes. Any
            // other exception escapes and gtest fails the test.
            try {
                ExtractArchive(zipPath, c.password, libDir, c.limit, c.total);
                ADD_FAILURE() << "no error";
            } catch (const platform::SystemError& e) {
                EXPECT_TRUE(e.text().contains(QLatin1String(c.error))) << e.what();
            }
        } else {
            EXPECT_NO_THROW(ExtractArchive(zipPath, c.password, libDir, c.limit, c.total));
            EXPECT_EQ(ReadAll(libDir + ok1), "first");
            EXPECT_EQ(ReadAll(libDir + ok2), big);
        }
        // No temporary or truncated leftovers, nothing outside the folder.
        EXPECT_EQ(libDirFiles(), c.files);
        EXPECT_FALSE(QFileInfo::exists(outer.filePath(QStringLiteral("evil.so"))));
        // outer must still hold only lib/.
        EXPECT_EQ(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("lib")});
    }
}

// Links planted at the extracted names are replaced; what they point to stays untouched.
TEST_F(Provisioning, ExtractionReplacesPlantedLinks) {
    const QString victim = outer.filePath(QStringLiteral("victim"));
    const QString created = outer.filePath(QStringLiteral("created"));
    EXPECT_TRUE(WriteAll(victim, "victim"));
    // one.so starts as a link to an existing file outside the library folder.
    ASSERT_TRUE(QFile::link(victim, libDir + "one.so"));
    // two.so starts as a dangling link. Writing through it would create `created` in outer.
    ASSERT_TRUE(QFile::link(created, libDir + "two.so"));
    const QString zipPath = work.filePath(QStringLiteral("links.zip"));
    writeZip(zipPath, {{"one.so", "first"}, {"two.so", "second"}}, "pw");
    // Uses the default size limits.
    ASSERT_NO_THROW(ExtractArchive(zipPath, "pw", libDir));
    EXPECT_EQ(ReadAll(victim), "victim");
    EXPECT_FALSE(QFileInfo::exists(created));
    for (const char* file : {"one.so", "two.so"}) {
        const QFileInfo info(libDir + file);
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << file;
    }
    EXPECT_EQ(ReadAll(libDir + "two.so"), "second");
    EXPECT_EQ(libDirFiles(), QStringList({"one.so", "two.so"}));
}

using FolderEnvironment = ScopedFolderEnvironment;

// Another local user who takes the working folder's name first must not keep this user from
// converting: a fresh private folder is used then, and it goes at shutdown.
TEST_F(Provisioning, LibraryDirIsTheUsersOwn) {
    // The folder name comes from the program's literal, with its slashes removed.
    const QString folderName = PlainName(EncLibraryDir).remove(u'/');
    const QString uid = QString::number(::geteuid());
    struct Case {
        const char* what;
        bool runtime;      // a private XDG_RUNTIME_DIR is set
        const char* plant; // what stands at the usual place beforehand
        bool fresh;        // a fresh folder is expected instead
    };
    const Case cases[] = {
        {"runtime folder", true, "", false},
        {"temporary folder", false, "", false},
        {"own folder left from before", false, "own", false},
        {"another user's folder", false, "foreign", true},
        {"another user's file", false, "foreign file", true},
        {"symbolic link", false, "link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases needing root are skipped one by one with continue, so the remaining cases still
        // run.
        const bool needsRoot = QByteArray(c.plant).startsWith("foreign");
        if (needsRoot && ::geteuid() != 0)
            continue; // giving a folder to another user needs root
        QTemporaryDir runtime, tmp;
        const FolderEnvironment environment(c.runtime ? runtime.path().toUtf8() : QByteArray(),
                                            tmp.path().toUtf8());
        // The usual place is runtime/<name> with a runtime folder, otherwise tmp/<name>-<uid>.
        const QString usual =
            c.runtime ? runtime.filePath(folderName) : tmp.filePath(folderName + u'-' + uid);
        const QByteArray native = QFile::encodeName(usual);
        const QString plant = QString::fromLatin1(c.plant);
        // "own" and "foreign" both start as 0700 folders; the foreign ones are then given away
        // below.
        if (plant == "own" || plant == "foreign") {
            ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
        }
        if (plant == "foreign file") {
            EXPECT_TRUE(WriteAll(usual, "x"));
        }
        if (plant.startsWith("foreign")) {
            ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
        }
        if (plant == "link") {
            ASSERT_TRUE(QFile::link(outer.path(), usual));
        }

        QString error;
        ASSERT_TRUE(SetUpLibraryDir(&error)) << error.toStdString();
        if (c.fresh) {
            // A fresh folder is named after the usual place with a '-' and more appended.
            EXPECT_TRUE(LibraryDir.startsWith(usual + u'-')) << LibraryDir.toStdString();
        } else {
            EXPECT_EQ(LibraryDir, usual + u'/');
        }
        // The folder taken must be a real 0700 folder, not a link. lstat sees the folder itself
        // once the slash is chopped.
        EXPECT_EQ(LstatOf(LibraryDir.chopped(1)).st_mode, mode_t(S_IFDIR | 0700));
        struct stat st {};
        // stat follows the path through to the folder to check who owns it.
        ASSERT_EQ(::stat(QFile::encodeName(LibraryDir).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());

        // The folder taken works for an extraction, and a fresh one is gone after shutdown.
        const QString zipPath = work.filePath(QStringLiteral("lib.zip"));
        writeZip(zipPath, {{"one.so", "first"}}, "pw");
        ASSERT_NO_THROW(ExtractArchive(zipPath, "pw", LibraryDir));
        EXPECT_EQ(ReadAll(LibraryDir + "one.so"), "first");
        QFile::remove(LibraryDir + "one.so");
        const QString used = LibraryDir;
        // A fresh folder is removed at shutdown. The usual folder is kept, since only its contents
        // were added.
        DeleteRenderFiles();
        EXPECT_EQ(QFileInfo::exists(used), !c.fresh);
        // In the link case nothing was created in outer, which the link pointed to.
        EXPECT_EQ(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("lib")});
    }
}

TEST_F(Provisioning, CreateTempLibFilesUnpacksBothLevels) {
    // Fixed contents make the check after unpacking exact.
    const QString package = craftPackage("library bytes", "companion bytes");
    RenderPackagePath.set(QFile::encodeName(package));
    const QString lib = libDir + PlainName(EncRenderLibraryName);
    EXPECT_TRUE(WriteAll(lib, "stale")); // a leftover is replaced
    ASSERT_NO_THROW(CreateTempLibFiles());
    EXPECT_EQ(ReadAll(lib), "library bytes");
    EXPECT_EQ(ReadAll(libDir + PlainName(EncRenderCompanionName)), "companion bytes");
    // Exactly the two files remain; the inner archive is not left behind.
    EXPECT_EQ(libDirFiles(), renderFiles());
    // writeZip's default 0755 mode must come through as the owner's run bit.
    EXPECT_TRUE(QFileInfo(lib).permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo(lib).permissions() &
                 (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

TEST_F(Provisioning, ExtractionKeepsTheRunBitOnlyWhereTheArchiveSetsIt) {
    const QString zipPath = work.filePath(QStringLiteral("modes.zip"));
    // Same content type, different modes: 0755 must keep its run bit and 0644 must get none.
    writeZip(zipPath, {{"program", "x", false, 0755}, {"data", "y", false, 0644}}, "pw");
    ASSERT_NO_THROW(ExtractArchive(zipPath, "pw", libDir));
    EXPECT_TRUE(QFileInfo(libDir + QStringLiteral("program")).permissions() &
                QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo(libDir + QStringLiteral("data")).permissions() &
                 (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
}

TEST_F(Provisioning, CreateTempLibFilesWithoutLibraryDir) {
    LibraryDir.clear();
    EXPECT_THROW(CreateTempLibFiles(), platform::SystemError);
}

TEST_F(Provisioning, DamagedInnerArchiveIsStillDeleted) {
    // The outer archive is valid and encrypted, but its single entry is 5000 bytes that are no
    // archive.
    const QList<QByteArray> pw = RevealHiddenTexts({HidPackagePassword, HidInnerPackagePassword});
    const QString package = work.filePath(PlainName(EncRenderPackageName));
    const QString innerName = QFileInfo(package).suffix();
    writeZip(package, {{innerName.toUtf8(), QByteArray(5000, '\x17')}}, pw[0]);
    RenderPackagePath.set(QFile::encodeName(package));
    EXPECT_THROW(CreateTempLibFiles(), platform::SystemError);
    // The failure still leaves the library folder empty.
    EXPECT_EQ(libDirFiles(), QStringList());
}

TEST_F(Provisioning, DeleteRenderFiles) {
    struct Case {
        // Cases cover both files, one file, none, and files present while their names are unknown.
        bool library, companion, namesKnown;
    };
    const Case cases[] = {
        {true, true, true}, {true, false, true}, {false, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        const QString lib = libDir + PlainName(EncRenderLibraryName);
        const QString comp = libDir + PlainName(EncRenderCompanionName);
        // An unrelated file must survive every case.
        EXPECT_TRUE(WriteAll(libDir + QStringLiteral("other.txt"), "stays"));
        if (c.library) {
            EXPECT_TRUE(WriteAll(lib, "x"));
        }
        if (c.companion) {
            EXPECT_TRUE(WriteAll(comp, "x"));
        }
        RenderLibraryName.set(c.namesKnown ? PlainName(EncRenderLibraryName) : QString());
        RenderCompanionName.set(c.namesKnown ? PlainName(EncRenderCompanionName) : QString());
        DeleteRenderFiles();
        // Only the render files are removed, and only the unrelated file remains.
        EXPECT_EQ(libDirFiles(), QStringList{QStringLiteral("other.txt")});
    }
}

// The package the build made, unpacked with the program's own literals, renders a page.
TEST_F(Provisioning, ShippedPackageRendersAPage) {
#if !PIXOLUND_HAVE_RENDER
    GTEST_SKIP() << "the rendering library is not part of this build";
#else
    const QString package = BuiltRenderPackage();
    ASSERT_TRUE(QFileInfo(package).isFile()) << package.toStdString();
    RenderPackagePath.set(QFile::encodeName(package));
    ASSERT_NO_THROW(CreateTempLibFiles());
    EXPECT_EQ(libDirFiles(), renderFiles());
    // The companion is a program the library starts: it must come out executable.
    EXPECT_TRUE(QFileInfo(libDir + PlainName(EncRenderCompanionName)).permissions() &
                QFileDevice::ExeOwner);

    const QString pdf = work.filePath(QStringLiteral("page.pdf"));
    EXPECT_TRUE(WriteAll(pdf, smallPdf()));
    const QString outDir = work.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(outDir));
    const QByteArray target = QFile::encodeName(outDir + QStringLiteral("/page.png"));

    const QString previous = QDir::currentPath();
    // The working folder is the library folder while the library is loaded and called, and is
    // restored after it is freed.
    ASSERT_TRUE(QDir::setCurrent(libDir));
    void* lib = platform::LoadLibrary(libDir + PlainName(EncRenderLibraryName));
    ASSERT_NE(lib, nullptr) << platform::lastLibraryError().toStdString();
    // The entry point's name is revealed as a narrow string for the symbol lookup.
    const QByteArray entryName = RevealHiddenTextAnsi(HidRasterizeName);
    auto rasterize =
        reinterpret_cast<RasterizePdfProc>(platform::GetProcAddress(lib, entryName.constData()));
    ASSERT_NE(rasterize, nullptr);
    // The call uses the thirteen-argument form: input path, output path, a null pointer, then
    // eleven integers.
    const int rc = rasterize(QFile::encodeName(pdf).constData(), target.constData(), nullptr, 0, 72,
                             72, 24, 1, 75, 0, 0, 1, 1);
    platform::FreeLibrary(lib);
    QDir::setCurrent(previous);
    EXPECT_EQ(rc, 0);
    // The output name may differ from page.png, so any single page*.png image counts.
    const QStringList images = QDir(outDir).entryList({QStringLiteral("page*.png")}, QDir::Files);
    ASSERT_EQ(images.size(), 1) << images.join(u' ').toStdString();
    // A PNG file always begins with the byte 0x89 followed by "PNG".
    EXPECT_TRUE(ReadAll(outDir + u'/' + images[0]).startsWith("\x89PNG"));
    DeleteRenderFiles();
    // After shutdown cleanup, the library folder is empty again.
    EXPECT_EQ(libDirFiles(), QStringList());
#endif
}

} // namespace

int main(int argc, char** argv) {
    // A QCoreApplication exists for every test, since Recorder relies on the event loop's posted
    // events.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
