// Error texts, text conversion, message packing, folders and dynamic libraries.
#include "platform/dynlib.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/shellquote.h"
#include "platform/text.h"
#include "platform/winmsg.h"
#include "tests/common/files.h"
#include "tests/common/scopedenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

// Each private slot runs as a test. A name ending in _data supplies the rows for the slot of the
// same name without the suffix.
class BasicsTest : public QObject {
    Q_OBJECT

private slots:
    void trimErrorText_data();
    void trimErrorText();
    void systemErrorTexts_data();
    void systemErrorTexts();
    void raiseIfFailed();
    void ansiRoundTrip_data();
    void ansiRoundTrip();
    void shellQuoted_data();
    void shellQuoted();
    void controlsEscaped();
    void progressPacking_data();
    void progressPacking();

    void tempFolder_data();
    void tempFolder();
    void commonAppDataFolder_data();
    void commonAppDataFolder();
    void absolutePathText_data();
    void absolutePathText();
    void folderOperations();
    void programFolder();

    void ensurePrivateFolder_data();
    void ensurePrivateFolder();
    void ensurePrivateFolderRefusesOtherOwner();
    void freshSockets();

    void dynamicLibrary();
    void dynamicLibraryFailures_data();
    void dynamicLibraryFailures();
};

void BasicsTest::trimErrorText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    // Periods, blanks, tabs and line ends are removed from the end in any order, as long as they
    // keep coming. "Access is denied. .\t \n" loses all six trailing characters.
    QTest::newRow("period and CR LF") << "The system cannot find the file specified.\r\n"
                                      << "The system cannot find the file specified";
    QTest::newRow("mixed tail") << "Access is denied. .\t \n"
                                << "Access is denied";
    // Periods inside the text stay; only the trailing run is trimmed.
    QTest::newRow("inner periods stay") << "v1.2 failed"
                                        << "v1.2 failed";
    QTest::newRow("leading blanks stay") << "  x"
                                         << "  x";
    // A text made only of trimmable characters becomes empty.
    QTest::newRow("nothing left") << " .\r\n."
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void BasicsTest::trimErrorText() {
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(TrimErrorText(text), trimmed);
}

void BasicsTest::systemErrorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("ENOENT") << ENOENT << "No such file or directory";
    QTest::newRow("EACCES") << EACCES << "Permission denied";
    QTest::newRow("ENOSPC") << ENOSPC << "No space left on device";
    // A code with no system text gets the number in its text.
    QTest::newRow("unknown") << 54321 << "Unknown error 54321";
}

void BasicsTest::systemErrorTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(systemErrorText(code), text);
    // lastErrorText reads errno, so setting errno to the same code must give the same text.
    errno = code;
    QCOMPARE(lastErrorText(), text);
}

void BasicsTest::raiseIfFailed() {
    errno = EACCES;
    // With true, nothing is raised, even though errno holds EACCES.
    RaiseIfFailed(true);
    try {
        // access fails with ENOENT here. The raised text names that error and not the earlier
        // EACCES, so errno is read at the failing call.
        RaiseIfFailed(::access("/nonexistent/file", F_OK) == 0);
        QFAIL("no error raised");
    } catch (const SystemError& error) {
        QCOMPARE(error.text(), QString("No such file or directory"));
        // what() carries the same words as a byte string.
        QCOMPARE(QByteArray(error.what()), QByteArray("No such file or directory"));
    }
    // Non-ASCII text given to the constructor comes back unchanged.
    QCOMPARE(SystemError("Grüße").text(), QString("Grüße"));
}

void BasicsTest::ansiRoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << "C:/files/a.pdf";
    QTest::newRow("Latin") << "Grüße àéîõü ß";
    QTest::newRow("CJK") << "東京の書類.pdf";
    // This character lies outside the BMP, so it takes two code units in a QString. It must still
    // survive the round trip.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xf0\x9f\x93\x84 doc");
    QTest::newRow("empty") << "";
}

void BasicsTest::ansiRoundTrip() {
    QFETCH(QString, text);
    QCOMPARE(fromAnsi(toAnsi(text)), text);
    // The conversion here is plain UTF-8, byte for byte.
    QCOMPARE(toAnsi(text), text.toUtf8());
}

// Every quoted form is what GNU ls 9.1 prints for the name with --quoting-style=shell-escape.
void BasicsTest::shellQuoted_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    // A blank makes the whole name go inside single quotes.
    QTest::newRow("space") << "report 2024.pdf"
                           << "'report 2024.pdf'";
    // These characters need no quoting where they stand, even the ones that are special at the
    // start of a word.
    for (const char* plain :
         {"plain.pdf", "a#b", "a~b", "a]b", "{x}", "a,b%c+d@e:f", "-x.pdf", "Grüße.pdf", "\u200b"})
        QTest::addRow("as it is: %s", plain)
            << QString::fromUtf8(plain) << QString::fromUtf8(plain);
    QTest::newRow("empty") << ""
                           << "''";
    // A control character is split out into a $'...' part with a C escape, between single-quoted
    // pieces.
    QTest::newRow("line break") << "line1\nline2.pdf"
                                << "'line1'$'\\n''line2.pdf'";
    // ESC has no letter escape, so it is written in octal as \033.
    QTest::newRow("escape sequence") << "esc\x1b[31mred.pdf"
                                     << "'esc'$'\\033''[31mred.pdf'";
    // A control character at the start leaves an empty '' before the $'...' part.
    QTest::newRow("control first") << "\tx"
                                   << "''$'\\t''x'";
    // Control characters in a row share one $'...' part: \r and then \001.
    QTest::newRow("controls in a row") << "a\r\x01"
                                       << "'a'$'\\r\\001'";
    QTest::newRow("delete") << "\x7f"
                            << "''$'\\177'";
    // A control character outside ASCII is written as its UTF-8 bytes in octal: U+009B becomes
    // \302\233.
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << "''$'\\302\\233'";
    QTest::newRow("line separator") << QString(QChar(0x2028)) << "''$'\\342\\200\\250'";
    // An unassigned code point is escaped the same way, as its two UTF-8 bytes.
    QTest::newRow("unassigned") << QString(QChar(0x378)) << "''$'\\315\\270'";
    // A name that looks like an option is quoted all the same.
    QTest::newRow("option-like") << "--output=evil.pdf"
                                 << "'--output=evil.pdf'";
    QTest::newRow("shell word") << "x$y;`z`|w"
                                << "'x$y;`z`|w'";
    QTest::newRow("backslash") << "a\\b"
                               << "'a\\b'";
    QTest::newRow("glob") << "a?b*[c]"
                          << "'a?b*[c]'";
    QTest::newRow("leading hash") << "#hash"
                                  << "'#hash'";
    QTest::newRow("leading tilde") << "~home"
                                   << "'~home'";
    QTest::newRow("brace alone") << "{"
                                 << "'{'";
    // A single quote alone, with nothing else special, puts the name in double quotes.
    QTest::newRow("single quote") << "it's.pdf"
                                  << "\"it's.pdf\"";
    QTest::newRow("single quote and space") << "it s'"
                                            << "\"it s'\"";
    QTest::newRow("single quote, leading hash") << "#it's"
                                                << "\"#it's\"";
    // A single quote next to another special character uses the '\'' form inside single quotes.
    QTest::newRow("single quote with a special") << "both'\""
                                                 << "'both'\\''\"'";
    QTest::newRow("single quote, later hash") << "'#"
                                              << "''\\''#'";
    QTest::newRow("single quote, brace") << "it's{x}"
                                         << "'it'\\''s{x}'";
    // After an escaped part, a single quote is closed out as \'' and quoting resumes for the rest.
    QTest::newRow("single quote after an escape") << "\n'x"
                                                  << "''$'\\n'\\''x'";
}

void BasicsTest::shellQuoted() {
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QCOMPARE(ShellQuoted(name), quoted);
    // Nothing a terminal acts on is left, and the text stays one line.
    for (const QChar c : ShellQuoted(name))
        QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Control);
}

// A reason from elsewhere keeps its words and spaces; only what a terminal acts on changes.
void BasicsTest::controlsEscaped() {
    // The newline becomes \n and ESC becomes \033. The apostrophe and the blanks stay, and no
    // quotes are added.
    QCOMPARE(ControlsEscaped("/out/line1\nline2 is a symbolic link; it's \x1b[2J"),
             QString("/out/line1\\nline2 is a symbolic link; it's \\033[2J"));
    // Non-ASCII letters are not escaped.
    QCOMPARE(ControlsEscaped("Grüße 東京"), QString("Grüße 東京"));
}

void BasicsTest::progressPacking_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qintptr>("packed");
    // The third entry probed; and the file at position 0 taken up, about to render, done.
    QTest::newRow("third probed") << 3 << 100 << qintptr(3100);
    // Row 0 is packed as position 1, so position 1 at 0 percent gives 1000.
    QTest::newRow("row 0 taken up") << 0 + 1 << 0 << qintptr(1000);
    QTest::newRow("row 0 rendering") << 0 + 1 << 95 << qintptr(1095);
    QTest::newRow("row 0 done") << 0 + 1 << 100 << qintptr(1100);
    // With a percent up to 999, the position still fills the higher digits: 123456 × 1000 + 999 =
    // 123456999.
    QTest::newRow("large position") << 123456 << 999 << qintptr(123456999);
}

void BasicsTest::progressPacking() {
    QFETCH(int, position);
    QFETCH(int, percent);
    QFETCH(qintptr, packed);
    QCOMPARE(PackProgress(position, percent), packed);
    QCOMPARE(ProgressPosition(packed), position);
    QCOMPARE(ProgressPercent(packed), percent);
    // The static_assert proves the packing functions can be evaluated at compile time.
    static_assert(PackProgress(3, 100) == 3100 && ProgressPosition(1095) == 1 &&
                  ProgressPercent(1095) == 95);
}

void BasicsTest::tempFolder_data() {
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<QString>("folder");
    // An unset TMPDIR and an empty one both fall back to /tmp/.
    QTest::newRow("unset") << QByteArray() << "/tmp/";
    QTest::newRow("empty") << QByteArray("") << "/tmp/";
    QTest::newRow("without slash") << QByteArray("/var/tmp") << "/var/tmp/";
    // A trailing slash is added only when missing, never doubled.
    QTest::newRow("with slash") << QByteArray("/var/tmp/") << "/var/tmp/";
}

void BasicsTest::tempFolder() {
    QFETCH(QByteArray, tmpdir);
    QFETCH(QString, folder);
    // ScopedEnv gives TMPDIR this row's value for the call below; the unset row passes an empty
    // QByteArray().
    ScopedEnv env("TMPDIR", tmpdir);
    QCOMPARE(TempFolder(), folder);
}

void BasicsTest::commonAppDataFolder_data() {
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("folder");
    // An absolute XDG_DATA_HOME wins, and its trailing slash is dropped: "/data/x/" becomes
    // "/data/x".
    QTest::newRow("XDG_DATA_HOME") << QByteArray("/data/x/") << QByteArray("/home/u") << "/data/x";
    // A relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    QTest::newRow("relative XDG ignored")
        << QByteArray("rel") << QByteArray("/home/u") << "/home/u/.local/share";
    QTest::newRow("HOME only") << QByteArray() << QByteArray("/home/u") << "/home/u/.local/share";
    // Without either variable the folder text is empty.
    QTest::newRow("neither") << QByteArray() << QByteArray() << "";
}

void BasicsTest::commonAppDataFolder() {
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QString, folder);
    ScopedEnv envXdg("XDG_DATA_HOME", xdg);
    ScopedEnv envHome("HOME", home);
    QCOMPARE(CommonAppDataFolder(), folder);
}

void BasicsTest::absolutePathText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("absolute");
    QTest::newRow("absolute") << "/home/u/out" << true;
    QTest::newRow("root") << "/" << true;
    QTest::newRow("relative") << "out/images" << false;
    // A Windows drive path is not absolute here; only a leading '/' counts.
    QTest::newRow("windows drive") << "C:\\out" << false;
    QTest::newRow("empty") << "" << false;
}

void BasicsTest::absolutePathText() {
    QFETCH(QString, path);
    QFETCH(bool, absolute);
    QCOMPARE(IsAbsolutePathText(path), absolute);
}

void BasicsTest::folderOperations() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString nested = dir.filePath("a/b/c");
    QVERIFY(!DirectoryExists(nested));
    // Missing parents a and b are created along the way.
    QVERIFY(ForceDirectories(nested));
    // Calling it again on an existing folder still reports success.
    QVERIFY(ForceDirectories(nested)); // already there
    QVERIFY(DirectoryExists(nested));
    QVERIFY(!FileExists(nested));
    // An empty path is refused.
    QVERIFY(!ForceDirectories(""));

    QVERIFY(CreateDir(dir.filePath("one")));
    // CreateDir makes one level only. An existing folder fails with EEXIST, and a missing parent
    // fails with ENOENT.
    QVERIFY(!CreateDir(dir.filePath("one")));
    QCOMPARE(errno, EEXIST);
    QVERIFY(!CreateDir(dir.filePath("x/y")));
    QCOMPARE(errno, ENOENT);

    QFile file(dir.filePath("f.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(FileExists(file.fileName()));
    QVERIFY(!DirectoryExists(file.fileName()));
    QVERIFY(!FileExists(dir.filePath("missing")));
    // The hide call leaves the file where it was, under the same name.
    SetHiddenAttribute(file.fileName());
    QVERIFY(FileExists(file.fileName()));
}

void BasicsTest::programFolder() {
    const QString folder = ProgramFolder();
    QVERIFY(folder.endsWith('/'));
    // The program folder is the executable's folder, always ending in '/'.
    QCOMPARE(folder, QCoreApplication::applicationDirPath() + '/');
}

void BasicsTest::ensurePrivateFolder_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    // setup: what exists before the call, relative to a fresh temporary folder.
    QTest::newRow("fresh") << ""
                           << "lib/" << true << "";
    QTest::newRow("fresh with parents") << ""
                                        << "p/q/lib/" << true << "";
    QTest::newRow("existing 0700") << "dir 0700 lib"
                                   << "lib/" << true << "";
    // Group read and search (0750) are accepted, and so is a target without a trailing slash.
    QTest::newRow("existing 0750") << "dir 0750 lib"
                                   << "lib" << true << "";
    // Write permission for group or others is refused; 0720 only lets the group write.
    QTest::newRow("existing 0777") << "dir 0777 lib"
                                   << "lib/" << false << "written by other users";
    QTest::newRow("existing 0720") << "dir 0720 lib"
                                   << "lib/" << false << "written by other users";
    // The owner must have read, write and search. 0500 lacks write and search, and the message
    // quoted here names read and write.
    QTest::newRow("existing 0500") << "dir 0500 lib"
                                   << "lib/" << false << "lacks read, write";
    // A symbolic link is refused even when it points to a folder with mode 0700.
    QTest::newRow("symlink") << "link lib"
                             << "lib/" << false << "symbolic link";
    QTest::newRow("symlink no slash") << "link lib"
                                      << "lib" << false << "symbolic link";
    QTest::newRow("a file") << "file lib"
                            << "lib/" << false << "not a folder";
    // A parent anyone can write to is refused, because another user could replace the folder.
    QTest::newRow("parent open to all") << "dir 0777 shared"
                                        << "shared/lib/" << false << "other users can replace";
    // The sticky bit (1777) makes the same parent acceptable.
    QTest::newRow("parent sticky") << "dir 1777 shared"
                                   << "shared/lib/" << true << "";
}

void BasicsTest::ensurePrivateFolder() {
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList words = setup.split(' ', Qt::SkipEmptyParts);
    if (!words.isEmpty() && words[0] == "dir") {
        const QString path = dir.filePath(words[2]);
        QVERIFY(QDir().mkdir(path));
        // words[1] is parsed in base 8, so "0750" becomes mode 0750.
        QCOMPARE(::chmod(path.toUtf8().constData(), mode_t(words[1].toInt(nullptr, 8))), 0);
    } else if (!words.isEmpty() && words[0] == "link") {
        QVERIFY(QDir().mkdir(dir.filePath("real")));
        QCOMPARE(::chmod(dir.filePath("real").toUtf8().constData(), 0700), 0);
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath(words[1])));
    } else if (!words.isEmpty() && words[0] == "file") {
        QFile file(dir.filePath(words[1]));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A permissive umask must not leak into a fresh folder.
    const mode_t oldMask = ::umask(0);
    QString error;
    const bool ok = EnsurePrivateFolder(dir.filePath(target), &error);
    ::umask(oldMask);
    QCOMPARE(ok, accepted);
    if (accepted) {
        QVERIFY(error.isEmpty());
        if (setup.isEmpty())
            QCOMPARE(LstatOf(dir.filePath(target).chopped(1)).st_mode & 07777, mode_t(0700));
    } else {
        QVERIFY2(error.contains(message), qPrintable(error));
    }
    // Make the folders removable again.
    ::chmod(dir.filePath("lib").toUtf8().constData(), 0700);
}

void BasicsTest::ensurePrivateFolderRefusesOtherOwner() {
    // Only root can chown to another user, so the test is skipped otherwise.
    if (::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    QTemporaryDir dir;
    const QString path = dir.filePath("lib");
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(::chmod(path.toUtf8().constData(), 0700), 0);
    QCOMPARE(::chown(path.toUtf8().constData(), 65534, 65534), 0);
    QString error;
    // Mode 0700 would pass on its own, so the refusal comes only from who owns the folder.
    QVERIFY(!EnsurePrivateFolder(path + '/', &error));
    QVERIFY2(error.contains("belongs to another user"), qPrintable(error));
}

// Only sockets count, and only those made within the age given.
void BasicsTest::freshSockets() {
    QTemporaryDir dir;
    const auto makeSocket = [&](const char* name) {
        // The address is zero-filled. The memcpy below leaves the path nul-terminated as long as
        // it is shorter than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    makeSocket("new");
    makeSocket("old");
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Both times are set to 1000 seconds after the epoch, so "old" counts as old under any small
    // age limit.
    const timespec longAgo[2] = {{1000, 0}, {1000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath("old")).constData(), longAgo,
                         AT_SYMLINK_NOFOLLOW),
             0);
    // Only "new" counts: "old" is past the age and "file" is not a socket.
    QCOMPARE(FreshSockets(dir.path(), 60000), 1);
    // A missing folder gives 0 instead of an error.
    QCOMPARE(FreshSockets(dir.filePath("missing"), 60000), 0);
}

void BasicsTest::dynamicLibrary() {
    // The helper library is expected next to the test program.
    void* lib = LoadLibrary(ProgramFolder() + "libplatform_probelib.so");
    QVERIFY2(lib, qPrintable(lastLibraryError()));
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(GetProcAddress(lib, "pixolund_probe_answer"));
    QVERIFY(answer);
    QCOMPARE(answer(), 42);
    // A missing symbol gives null, and the error text names the symbol.
    QVERIFY(!GetProcAddress(lib, "no_such_symbol"));
    QVERIFY(lastLibraryError().contains("no_such_symbol"));
    FreeLibrary(lib);
}

void BasicsTest::dynamicLibraryFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::newRow("missing") << "no-such-library.so" << ENOENT;
    QTest::newRow("not a library") << "not-a-library.so" << ENOEXEC;
}

void BasicsTest::dynamicLibraryFailures() {
    QFETCH(QString, name);
    QFETCH(int, error);
    QTemporaryDir dir;
    // The junk file is written for every row, so the "not a library" row finds a file that is text
    // instead of a library.
    QFile junk(dir.filePath("not-a-library.so"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is text, not ELF");
    junk.close();
    // errno is cleared first, so the checked value must come from the failed LoadLibrary.
    errno = 0;
    QVERIFY(!LoadLibrary(dir.filePath(name)));
    QCOMPARE(errno, error);
    QVERIFY(!lastLibraryError().isEmpty());
}

QTEST_GUILESS_MAIN(BasicsTest)
#include "tst_basics.moc"
