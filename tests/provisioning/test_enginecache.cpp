// The per-user engine cache with the package the build made: first use and reuse, first runs of
// several processes at once, damaged entries, pruning, and cache roots that must not be used.

#include "engine/provisioning/enginecache.h"

#include "tests/common/builtparts.h"
#include "tests/common/files.h"
#include "tests/common/qtgtest.h"
#include "tests/common/scopedenv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Run as a child with this flag and a package path, the program prepares the cache and prints
// the folder.
constexpr char ChildFlag[] = "--prepare-engine-cache";

// Reads the file through QCryptographicHash::addData on the open device, so large packages are
// hashed without loading them whole. If opening or reading fails, the result is an empty QString
// rather than a partial hash.
QString sha256Hex(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file)
               ? QString::fromLatin1(hash.result().toHex())
               : QString();
}

// Cache files are left with no write bits (expectSoundEntry checks this), so tampering cases call
// this first. Mode 0700 gives the owner read, write and run rights again.
void makeWritable(const QString& path) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
}

// Each test gets a fresh temporary base holding run/, tmp/ and cache/. The environment overrides
// point the code under test at those folders and nowhere else.
class EngineCache : public ::testing::Test {
protected:
    QTemporaryDir base;
    QString runtime; // a private XDG_RUNTIME_DIR
    QString root;    // where the cache is expected
    QString library, companion;
    // Kept in optionals so useRuntimeFolder can destroy and rebuild the overrides whenever a test
    // switches between having a runtime folder and not.
    std::optional<ScopedFolderEnvironment> folders;
    std::optional<ScopedEnv> cacheHome;

    // Skips the whole test when the build has no rendering library. Otherwise it fails early if
    // the built package is absent, since every test here unpacks it.
    void SetUp() override {
#if !PIXOLUND_HAVE_RENDER
        GTEST_SKIP() << "the rendering library is not part of this build";
#endif
        ASSERT_TRUE(QFileInfo(BuiltRenderPackage()).isFile()) << BuiltRenderPackage().toStdString();
        ASSERT_TRUE(base.isValid());
        runtime = base.filePath(QStringLiteral("run"));
        // The runtime folder is made private (0700) before it is used. mkdir fails if it already
        // exists, which cannot happen in a fresh base.
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        // Tests start with a runtime folder set; FirstUseUnpacksLaterUsesReuse also runs without
        // one.
        useRuntimeFolder(true);
        // Plain file names of the two unpacked files, used to stat and hash them inside an entry.
        library = PlainName(EncRenderLibraryName);
        companion = PlainName(EncRenderCompanionName);
    }

    // The cache goes into XDG_CACHE_HOME, on disk, whether there is a runtime folder or not.
    void useRuntimeFolder(bool yes) {
        // Both old objects are destroyed before new ones are built, so only one of each override
        // exists at any moment.
        folders.reset();
        cacheHome.reset();
        // An empty QByteArray for the first argument means no runtime folder. The temporary folder
        // is always base/tmp.
        folders.emplace(yes ? runtime.toUtf8() : QByteArray(),
                        base.filePath(QStringLiteral("tmp")).toUtf8());
        cacheHome.emplace("XDG_CACHE_HOME", base.filePath(QStringLiteral("cache")).toUtf8());
        // The root keeps a trailing slash so names can be appended directly; helpers chop it off
        // when they need the folder itself.
        root = base.filePath(QStringLiteral("cache/pixolund/engine/"));
    }

    // The function-local static hashes the package once per process and reuses the result in every
    // test and every expectedFolder call.
    static QString packageHash() {
        static const QString hash = sha256Hex(BuiltRenderPackage());
        return hash;
    }
    // The entry is named by the package's SHA-256 in hex, so the path is root plus 64 hex
    // characters plus '/'.
    QString expectedFolder() const {
        return root + packageHash() + u'/';
    }

    // On success the error must stay empty. The folder is returned as is so callers can compare
    // it, including an empty one.
    QString prepare() {
        QString error;
        const QString folder = PrepareEngineCache(BuiltRenderPackage(), &error);
        EXPECT_EQ(error, QString());
        return folder;
    }

    // Inode and ctime of both files: equal values mean nothing was unpacked again.
    std::vector<qint64> fileIdentity(const QString& folder) const {
        // Each file adds two values: its inode, and its ctime in nanoseconds. For example, 5 s and
        // 7 ns become 5000000007. Rewriting or recreating a file changes at least one of them.
        std::vector<qint64> identity;
        for (const QString& file : {library, companion}) {
            const struct stat st = LstatOf(folder + file);
            identity.push_back(qint64(st.st_ino));
            identity.push_back(qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
        }
        return identity;
    }

    // A complete entry, read-only, and nothing but it among the root's folders.
    void expectSoundEntry(const QString& folder) const {
        ASSERT_EQ(folder, expectedFolder());
        // lstat on the chopped path examines the root entry itself. A symbolic link there, or any
        // mode other than a 0700 folder, fails the check.
        EXPECT_EQ(LstatOf(root.chopped(1)).st_mode, mode_t(S_IFDIR | 0700));
        for (const QString& file : {library, companion, QStringLiteral("manifest")}) {
            const struct stat st = LstatOf(folder + file);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << file.toStdString();
            // Masking with 0222 requires that no one (owner, group or other) can write the file.
            EXPECT_EQ(st.st_mode & 0222, 0u) << file.toStdString();
        }
        // The companion is a program the library starts.
        EXPECT_TRUE(LstatOf(folder + companion).st_mode & S_IXUSR);
        // Hidden is included so leftover .build-* folders count. Stamps are files, so Dirs keeps
        // them out. Exactly the one entry folder must remain.
        EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{packageHash()});
    }
};

// Each loop pass checks that a first call unpacks a sound entry and that later calls return it
// without unpacking again.
TEST_F(EngineCache, FirstUseUnpacksLaterUsesReuse) {
    // Both passes share the same on-disk cache root. The second pass therefore starts from the
    // entry the first pass left, and must still reuse it.
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "runtime folder" : "cache folder");
        useRuntimeFolder(runtimeFolder);
        const QString folder = prepare();
        expectSoundEntry(folder);
        const std::vector<qint64> identity = fileIdentity(folder);

        // The second call must hand back the same folder.
        EXPECT_EQ(prepare(), folder);
        // A lost or garbled stamp only costs hashing the package again.
        const QStringList stamps =
            QDir(root).entryList({QStringLiteral(".stamp-*")}, QDir::Files | QDir::Hidden);
        // Exactly one stamp file exists after preparing, so that one is the one to spoil.
        ASSERT_EQ(stamps.size(), 1);
        EXPECT_TRUE(WriteAll(root + stamps[0], "not a hash"));
        EXPECT_EQ(prepare(), folder);
        QFile::remove(root + stamps[0]);
        EXPECT_EQ(prepare(), folder);
        // Identity taken before the stamp was garbled and removed still matches. The entry was
        // checked and kept, never rebuilt.
        EXPECT_EQ(fileIdentity(folder), identity);
        expectSoundEntry(folder);
        // Even with a runtime folder set, nothing is written into it; the cache stays under
        // XDG_CACHE_HOME.
        EXPECT_TRUE(QDir(runtime).isEmpty());
    }
}

// A folder in the root whose lock file was last touched `daysAgo`; with `held`, a run holds it
// (the descriptor returned; closing it lets go).
int fakeFolder(const QString& path, int daysAgo, bool held, int how = LOCK_SH) {
    EXPECT_TRUE(QDir().mkpath(path));
    const QByteArray lock = QFile::encodeName(path + QStringLiteral("/.lock"));
    // A read-only descriptor is enough for flock, and O_CREAT makes the lock file. O_CLOEXEC keeps
    // the descriptor, and so the lock, out of child processes.
    const int fd = ::open(lock.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Both access and modification times are set back by whole days. For example, 40 days is
    // 3456000 seconds before now.
    const timespec when{::time(nullptr) - daysAgo * 24 * 3600, 0};
    const timespec times[2] = {when, when};
    EXPECT_EQ(::futimens(fd, times), 0);
    if (held) {
        // LOCK_NB makes a conflicting lock fail at once instead of hanging the test. The default
        // shared lock stands for a run using the entry; LOCK_EX is used for a build in progress.
        EXPECT_EQ(::flock(fd, how | LOCK_NB), 0);
        return fd;
    }
    ::close(fd);
    // -1 tells the caller there is nothing to close.
    return -1;
}

// Entries beyond the three used last, or unused for a month, go at the next start, unless a run
// uses them; so do the stamps naming them. The entry in use is the newest.
TEST_F(EngineCache, OldEntriesArePrunedUnlessInUse) {
    // The first call creates the real entry. Its lock is the most recently touched, so it ranks
    // newest.
    ASSERT_EQ(prepare(), expectedFolder());
    // Fake entries are named with 64 copies of one character, the same length as a SHA-256 hex
    // name.
    const auto entry = [&](char c) { return root + QString(64, QLatin1Char(c)); };
    struct Fake {
        char name;
        int daysAgo;
        bool held;
        bool kept;
    };
    // Among entries not held, ranked by age: the real entry (0 days), c (1) and d (2) are the
    // newest three and stay. e (3) is beyond them and goes. a is 40 days old and goes. b and f are
    // held, so they stay.
    const Fake fakes[] = {
        {'a', 40, false, false}, // unused for a month
        {'b', 40, true, true},   // ... but in use
        {'c', 1, false, true},   // among the newest three with the one in use
        {'d', 2, false, true},   {'e', 3, false, false}, // beyond them
        {'f', 5, true, true},                            // ... but in use
    };
    std::vector<int> held;
    for (const Fake& f : fakes)
        held.push_back(fakeFolder(entry(f.name), f.daysAgo, f.held));
    // Each stamp's content is a 64-character entry name. .stamp-gone names a, which is pruned;
    // .stamp-kept names b, which is held.
    ASSERT_TRUE(WriteAll(root + QStringLiteral(".stamp-gone"), QByteArray(64, 'a')));
    ASSERT_TRUE(WriteAll(root + QStringLiteral(".stamp-kept"), QByteArray(64, 'b')));

    // Pruning must not disturb the real entry's files.
    const std::vector<qint64> identity = fileIdentity(expectedFolder());
    EXPECT_EQ(prepare(), expectedFolder());
    EXPECT_EQ(fileIdentity(expectedFolder()), identity);
    for (const Fake& f : fakes)
        EXPECT_EQ(QFileInfo::exists(entry(f.name)), f.kept) << f.name;
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral(".stamp-gone")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral(".stamp-kept")));
    // Closing the held descriptors releases their locks; the -1 values from unheld folders are
    // skipped.
    for (const int fd : held) {
        if (fd >= 0)
            ::close(fd);
    }
}

// A run killed while it unpacks leaves its build folder, which the next run removes at once; a
// build folder whose builder still works stays.
TEST_F(EngineCache, BuildFolderOfAKilledRunIsRemoved) {
    // The child is this same test program, started with ChildFlag; main then runs only
    // PrepareEngineCache.
    QProcess builder;
    builder.start(QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(ChildFlag), BuiltRenderPackage()});
    const auto building = [&] {
        return QDir(root).entryList({QStringLiteral(".build-*")}, QDir::Dirs | QDir::Hidden);
    };
    QElapsedTimer waited;
    waited.start();
    // Polls about every 5 ms until a .build-* folder appears, the child exits, or 60 s pass. The
    // condition does all the work, so the body is empty.
    while (building().isEmpty() && !builder.waitForFinished(5) && waited.elapsed() < 60000) {
    }
    // If the child finished before a build folder was seen, the kill could not hit it mid-unpack,
    // so the test stops here.
    ASSERT_EQ(building().size(), 1) << "the run ended before it was seen unpacking";
    ::kill(pid_t(builder.processId()), SIGKILL);
    ASSERT_TRUE(builder.waitForFinished(10000));
    // Confirms the killed run's build folder is still there before the next run looks at it.
    ASSERT_EQ(building().size(), 1);
    // An exclusive lock held by this process stands for a builder that is still working.
    const int working = fakeFolder(root + QStringLiteral(".build-working"), 0, true, LOCK_EX);

    EXPECT_EQ(prepare(), expectedFolder());
    // Only the folder whose lock is still held survives. The killed child's lock went away with
    // its process.
    EXPECT_EQ(building(), QStringList{QStringLiteral(".build-working")});
    ::close(working);
}

// All four children are started before any is waited on, so their first runs overlap on an empty
// cache.
TEST_F(EngineCache, ConcurrentFirstRunsAgree) {
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QCoreApplication::applicationFilePath(),
                               {QString::fromLatin1(ChildFlag), BuiltRenderPackage()});
    }
    for (const auto& child : children) {
        // Each child gets up to 180 s, since unpacking may be slow while the others compete.
        ASSERT_TRUE(child->waitForFinished(180000));
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
        // The child prints the folder with no newline, so its output must equal the expected path
        // exactly.
        EXPECT_EQ(QString::fromUtf8(child->readAllStandardOutput()), expectedFolder());
    }
    // Whatever the interleaving, one sound entry results, and a later call reuses it unchanged.
    expectSoundEntry(expectedFolder());
    const std::vector<qint64> identity = fileIdentity(expectedFolder());
    EXPECT_EQ(prepare(), expectedFolder());
    EXPECT_EQ(fileIdentity(expectedFolder()), identity);
}

TEST_F(EngineCache, DamagedEntryIsRebuilt) {
    // Files moved out of the cache go here, so the test can check that rebuilding leaves them
    // alone.
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere")) + u'/';
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString entry = expectedFolder();
    ASSERT_EQ(prepare(), entry);
    // Reference hashes from a clean unpack; every rebuilt entry must match them byte for byte.
    const QString libraryHash = sha256Hex(entry + library);
    const QString companionHash = sha256Hex(entry + companion);
    // A non-empty hash proves the companion could be read, so the later equality checks mean
    // something.
    ASSERT_FALSE(companionHash.isEmpty());

    struct Case {
        const char* what;
        std::function<void()> tamper;
        // Defaults to an empty string, which means the case leaves no outside file to check.
        QString outside = QString(); // a file outside the cache the tampering left: it stays
    };
    // Cases run in order on the same entry, so each one tampers with the entry the previous case
    // rebuilt.
    const Case cases[] = {
        {"companion overwritten, same size",
         [&] {
             // The file is read-only, so it is made writable first. ReadWrite mode without
             // truncation replaces the first 10 bytes and keeps the size.
             makeWritable(entry + companion);
             QFile f(entry + companion);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_EQ(f.write("#!/bin/sh\n"), 10);
         }},
        {"companion truncated",
         [&] {
             makeWritable(entry + companion);
             // Cuts the companion to 100 bytes.
             ASSERT_TRUE(QFile::resize(entry + companion, 100));
         }},
        {"companion missing", [&] { ASSERT_TRUE(QFile::remove(entry + companion)); }},
        {"manifest missing",
         [&] { ASSERT_TRUE(QFile::remove(entry + QStringLiteral("manifest"))); }},
        {"manifest garbled",
         [&] {
             makeWritable(entry + QStringLiteral("manifest"));
             // Keeps a plausible first line but follows it with a line naming no real file and
             // hash.
             EXPECT_TRUE(
                 WriteAll(entry + QStringLiteral("manifest"), "pixolund engine cache 1\nx\ty\n"));
         }},
        {"library replaced by a link",
         [&] {
             // The real library moves out and a symbolic link to it takes its place.
             ASSERT_TRUE(QFile::rename(entry + library, elsewhere + library));
             ASSERT_TRUE(QFile::link(elsewhere + library, entry + library));
         },
         elsewhere + library},
        {"entry replaced by a link",
         [&] {
             // The whole entry folder becomes a link. Chopping the slash makes rename and link act
             // on the folder name itself.
             ASSERT_TRUE(QDir().rename(entry.chopped(1), elsewhere + QStringLiteral("entry")));
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("entry"), entry.chopped(1)));
         },
         elsewhere + QStringLiteral("entry/") + companion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.tamper();
        const QString folder = prepare();
        expectSoundEntry(folder);
        // The rebuilt files match the original unpack exactly.
        EXPECT_EQ(sha256Hex(folder + library), libraryHash);
        EXPECT_EQ(sha256Hex(folder + companion), companionHash);
        if (!c.outside.isEmpty()) {
            // A link is removed, never followed: the file it pointed to is still there.
            EXPECT_TRUE(QFileInfo(c.outside).isFile()) << c.outside.toStdString();
        }
        // The rebuilt entry holds: the next run uses it as it is.
        const std::vector<qint64> identity = fileIdentity(folder);
        // The rebuilt entry is reused on the next call, not rebuilt again.
        EXPECT_EQ(prepare(), folder);
        EXPECT_EQ(fileIdentity(folder), identity);
    }
}

// Nothing is written through a refused root or into it.
TEST_F(EngineCache, LinkAtTheRootOrMissingPackageIsRefused) {
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The root path without its trailing slash, so a link or folder can be created at that name.
    const QString rootPlace = root.chopped(1);
    // Creates the root's parent folders so a link or folder can stand at the root's place.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(rootPlace).path()));
    struct Case {
        const char* what;
        bool link; // at the root's place, pointing to another folder
        QString package;
        const char* error;
    };
    const Case cases[] = {
        {"symbolic link at the root's place", true, BuiltRenderPackage(), "symbolic link"},
        {"package missing", false, base.filePath(QStringLiteral("none.dat")), "Package not found"},
        {"root others can read", false, BuiltRenderPackage(), "can be read by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.link) {
            ASSERT_TRUE(QFile::link(elsewhere, rootPlace));
        }
        // The case is picked by its error text; only the third case makes the root readable by
        // others.
        const bool readable = std::strcmp(c.error, "can be read by other users") == 0;
        if (readable) {
            ASSERT_TRUE(QDir().mkpath(rootPlace));
            // chmod runs after mkpath because mkpath's mode follows the umask, which might already
            // hide the root from others.
            ASSERT_EQ(::chmod(QFile::encodeName(rootPlace).constData(), 0755), 0);
        }
        QString error;
        // A refused call returns an empty folder and fills the error.
        EXPECT_EQ(PrepareEngineCache(c.package, &error), QString());
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        // Nothing was written through the link into the folder it points to.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        if (!c.link) {
            // For cases without a link, nothing was put into the root's place either.
            EXPECT_TRUE(QDir(rootPlace).isEmpty());
        }
        // Cleanup between cases: remove deletes a link, rmdir deletes an empty folder. Whichever
        // does not apply has nothing to remove, and its result is ignored.
        QFile::remove(rootPlace);
        QDir().rmdir(rootPlace);
    }
}

TEST_F(EngineCache, RootOfAnotherUserIsRefused) {
    // chown to another user needs root, so the test skips otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const QByteArray rootPlace = QFile::encodeName(root.chopped(1));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root.chopped(1)).path()));
    ASSERT_EQ(::mkdir(rootPlace.constData(), 0700), 0);
    // Hands the 0700 root to a uid and gid other than this process's, which is root here.
    ASSERT_EQ(::chown(rootPlace.constData(), 65534, 65534), 0);
    QString error;
    EXPECT_EQ(PrepareEngineCache(BuiltRenderPackage(), &error), QString());
    EXPECT_TRUE(error.contains(QLatin1String("another user"))) << error.toStdString();
    // Nothing was unpacked into the foreign root.
    EXPECT_TRUE(QDir(root).isEmpty());
}

} // namespace

// Exactly two arguments with the flag first select child mode. It runs before QCoreApplication and
// gtest start, prints the folder on stdout or the error on stderr, and exits with 0 or 1 to match.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], ChildFlag) == 0) {
        QString error;
        const QString folder = PrepareEngineCache(QString::fromLocal8Bit(argv[2]), &error);
        std::fputs(qPrintable(folder.isEmpty() ? error : folder),
                   folder.isEmpty() ? stderr : stdout);
        return folder.isEmpty() ? 1 : 0;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
