// Child processes and the single-instance lock, with real processes (the echochild helper lies
// beside this test, so a bare "echochild" is found in the program's own folder).
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "tests/common/scopedenv.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::CaptureResult;
using platform::QuoteArgument;
using platform::RunAndCapture;
using platform::SplitCommandLine;
using platform::SystemError;

// Each private slot is one test and each _data slot fills the rows of the slot of the same name.
// QTest runs them in declaration order after initTestCase, so every test sees the XDG_RUNTIME_DIR
// it sets.
class ProcessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void splitCommandLine_data();
    void splitCommandLine();
    void quoteArgument_data();
    void quoteArgument();

    void decodesOutput_data();
    void decodesOutput();
    void mergesStandardError();
    void drainsLargeOutput();
    void exitCodes_data();
    void exitCodes();
    void startFailures_data();
    void startFailures();
    void argumentsReachChild_data();
    void argumentsReachChild();
    void ownFolderBeforePath();
    void timeLimit_data();
    void timeLimit();
    void timeLimitHoldsWhileTheChildKeepsWriting();
    void concurrentCaptures();

    void singleInstanceAcrossProcesses();
    void lockPathFallsBackToTempFolder();
    void runtimeFolderOfOthersIsNotUsed_data();
    void runtimeFolderOfOthersIsNotUsed();
    void plantedLockIsNotTrusted_data();
    void plantedLockIsNotTrusted();

private:
    // A fresh folder that serves as the runtime folder for the whole run. It is removed when the
    // test object goes, and singleInstanceAcrossProcesses checks that the lock path lies inside
    // it.
    QTemporaryDir m_runtime;
};

void ProcessTest::initTestCase() {
    QVERIFY(m_runtime.isValid());
    // The lock of this run lives in a folder of its own; children inherit the variable.
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    // The tests that run a bare "echochild" depend on the helper lying in ProgramFolder, so the
    // run stops here if it is not there.
    QVERIFY(QFile::exists(platform::ProgramFolder() + "echochild"));
}

void ProcessTest::splitCommandLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only blanks") << " \t " << QStringList{};
    QTest::newRow("blanks and tabs") << "  a\tb   c  " << QStringList{"a", "b", "c"};
    QTest::newRow("quotes group") << R"(pi "my file.pdf")" << QStringList{"pi", "my file.pdf"};
    // A quote switches grouping on or off without ending the word, so a"b c"d stays one argument,
    // ab cd.
    QTest::newRow("quotes inside a word") << R"(a"b c"d)" << QStringList{"ab cd"};
    QTest::newRow("empty quoted") << R"("" "")" << QStringList{"", ""};
    QTest::newRow("unterminated quote") << R"("open end)" << QStringList{"open end"};
    // Backslashes are literal unless a quote follows them. The rows below trace the cases: 2n
    // backslashes before a quote give n backslashes and the quote groups; 2n+1 give n backslashes
    // and a literal quote.
    QTest::newRow("lone backslashes literal")
        << R"(a\b\\c d\)" << QStringList{R"(a\b\\c)", R"(d\)"};
    QTest::newRow("1 backslash + quote") << R"(a\"b)" << QStringList{R"(a"b)"};
    // Two backslashes become one and the quote opens a group, so a\\"b c" gives a\b c.
    QTest::newRow("2 backslashes + quote") << R"(a\\"b c")" << QStringList{R"(a\b c)"};
    QTest::newRow("3 backslashes + quote") << R"(a\\\"b)" << QStringList{R"(a\"b)"};
    QTest::newRow("4 backslashes + quote") << R"("a\\\\" b)" << QStringList{R"(a\\)", "b"};
    // Inside a group a doubled quote gives one literal quote, and the group goes on: "a""b" is
    // a"b.
    QTest::newRow("doubled quote in group") << R"("a""b" c)" << QStringList{R"(a"b)", "c"};
    QTest::newRow("non-ASCII") << "\"Grüße 東京\" ü" << QStringList{"Grüße 東京", "ü"};
}

void ProcessTest::splitCommandLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(SplitCommandLine(line), args);
}

void ProcessTest::quoteArgument_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted");
    // The expected values show that quoting happens only for an empty argument or one holding a
    // blank, tab or quote. Backslashes are doubled only where a quote or the closing quote follows
    // them.
    QTest::newRow("empty") << ""
                           << R"("")";
    QTest::newRow("plain") << "plain"
                           << "plain";
    QTest::newRow("plain with backslash") << R"(a\b)"
                                          << R"(a\b)";
    QTest::newRow("blank") << "a b"
                           << R"("a b")";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
    QTest::newRow("only a blank") << " "
                                  << R"(" ")";
    QTest::newRow("quote") << R"(say "hi")"
                           << R"("say \"hi\"")";
    QTest::newRow("lone quote") << R"(")"
                                << R"("\"")";
    // The trailing backslash is doubled so that it does not escape the closing quote. The inner
    // one stays single because no quote follows it.
    QTest::newRow("trailing backslash") << R"(dir\ x\)"
                                        << R"("dir\ x\\")";
    QTest::newRow("backslash before quote") << R"(a\"b)"
                                            << R"("a\\\"b")";
    // Each of the two backslashes is doubled because a quote follows, and the quote becomes \",
    // giving five backslashes before the last character.
    QTest::newRow("two backslashes and quote") << R"(\\")"
                                               << R"("\\\\\"")";
    QTest::newRow("newline is not a separator") << "a\nb"
                                                << "a\nb";
    QTest::newRow("non-ASCII") << "pässwörd 東京"
                               << "\"pässwörd 東京\"";
}

void ProcessTest::quoteArgument() {
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    QCOMPARE(QuoteArgument(arg), quoted);
    // QuoteArgument must round-trip through SplitCommandLine, both alone and between other
    // arguments.
    QCOMPARE(SplitCommandLine(QuoteArgument(arg)), QStringList{arg});
    // Also when it stands between other arguments.
    const QString line = "pi -upw " + QuoteArgument(arg) + " \"/tmp/a b.pdf\"";
    QCOMPARE(SplitCommandLine(line), (QStringList{"pi", "-upw", arg, "/tmp/a b.pdf"}));
}

void ProcessTest::decodesOutput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("output");
    // The expected outputs show that every break (CR, LF or CR LF) comes back as CR LF. Non-empty
    // output always ends in one break, while empty output, even a lone BOM, stays empty.
    QTest::newRow("nothing") << QByteArray() << "";
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << "a\r\nb\r\n";
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << "a\r\nb\r\n";
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << "a\r\nb\r\n";
    QTest::newRow("no trailing break") << QByteArray("a\nb") << "a\r\nb\r\n";
    QTest::newRow("one line") << QByteArray("Pages: 3") << "Pages: 3\r\n";
    QTest::newRow("trailing empty line") << QByteArray("a\n\n") << "a\r\n\r\n";
    QTest::newRow("only a break") << QByteArray("\n") << "\r\n";
    // Here \r, \r\n, \n and \r each count as one break: a, an empty line, b, an empty line, then
    // c.
    QTest::newRow("mixed breaks") << QByteArray("a\r\r\nb\n\rc") << "a\r\n\r\nb\r\n\r\nc\r\n";
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString("a") + QChar(0) + "b\r\n";
    QTest::newRow("UTF-8 without BOM") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                     "e")
                                       << "Grüße\r\n";
    QTest::newRow("UTF-8 BOM") << QByteArray("\xef\xbb\xbf"
                                             "Gr\xc3\xbc\xc3\x9f"
                                             "e\n")
                               << "Grüße\r\n";
    QTest::newRow("only a BOM") << QByteArray("\xef\xbb\xbf") << "";
    // Only the first BOM is dropped, and a second one stays in the text as U+FEFF.
    QTest::newRow("second BOM is text") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
                                                      "A")
                                        << QString(QChar(0xFEFF)) + "A\r\n";
    // A UTF-16 BOM selects that encoding and byte order for the rest of the output. Line breaks
    // are then normalised the same way.
    QTest::newRow("UTF-16LE BOM") << QByteArray("\xff\xfe"
                                                "A\0\r\0\n\0\xc4\0\n\0",
                                                12)
                                  << "A\r\nÄ\r\n";
    QTest::newRow("UTF-16BE BOM") << QByteArray("\xfe\xff\0A\0\r\x6c\x34", 8) << "A\r\n\u6c34\r\n";
}

void ProcessTest::decodesOutput() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, output);
    const CaptureResult result =
        RunAndCapture("echochild hex " + QuoteArgument(QString::fromLatin1(bytes.toHex())));
    QCOMPARE(result.exitCode, 0u);
    QCOMPARE(result.output, output);
}

void ProcessTest::mergesStandardError() {
    const CaptureResult result = RunAndCapture("echochild mixed");
    // Standard output and standard error arrive in one stream, in the order the child wrote them.
    QCOMPARE(result.output, QString("out1\r\nerr1\r\nout2\r\n"));
}

void ProcessTest::drainsLargeOutput() {
    // Far beyond a pipe buffer: the child would block for ever if we did not read while it runs.
    const int lines = 8 * 1024 * 1024 / 64;
    const CaptureResult result = RunAndCapture(QStringLiteral("echochild big %1").arg(lines * 64));
    QCOMPARE(result.exitCode, 0u);
    const QString line = QString(63, u'x') + "\r\n";
    QCOMPARE(result.output.size(), qsizetype(lines) * line.size());
    QCOMPARE(result.output, line.repeated(lines));
}

void ProcessTest::exitCodes_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<quint32>("exitCode");
    QTest::newRow("0") << "echochild exit 0" << 0u;
    QTest::newRow("1") << "echochild exit 1" << 1u;
    QTest::newRow("3") << "echochild exit 3" << 3u;
    QTest::newRow("255") << "echochild exit 255" << 255u;
    // A child ended by signal 9 reports 128 plus the signal number, 137, as a shell would.
    QTest::newRow("killed") << "echochild kill" << 128u + 9u;
}

void ProcessTest::exitCodes() {
    QFETCH(QString, command);
    QFETCH(quint32, exitCode);
    const CaptureResult result = RunAndCapture(command);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.output, QString());
}

void ProcessTest::startFailures_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    // Static so that the folder and the file outlive this data function until the rows are run.
    static QTemporaryDir dir;
    QFile plain(dir.filePath("not-executable"));
    plain.open(QIODevice::WriteOnly);
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    // The expected texts are the system's error messages for a failed start. An empty program name
    // gives "No such file or directory", and a line with no program at all gives "Invalid
    // argument".
    QTest::newRow("missing program") << "pixolund-no-such-program x"
                                     << "No such file or directory";
    QTest::newRow("missing path") << "/nonexistent/pi \"a.pdf\""
                                  << "No such file or directory";
    QTest::newRow("empty program") << R"("" x)"
                                   << "No such file or directory";
    QTest::newRow("empty line") << "  "
                                << "Invalid argument";
    QTest::newRow("not executable") << QuoteArgument(plain.fileName()) << "Permission denied";
    // A folder cannot be run, and that is reported like a file without execute permission.
    QTest::newRow("a folder") << QuoteArgument(dir.path()) << "Permission denied";
}

void ProcessTest::startFailures() {
    QFETCH(QString, command);
    QFETCH(QString, message);
    try {
        // A failed start must throw SystemError rather than return a result, so reaching QFAIL
        // means the test failed.
        RunAndCapture(command);
        QFAIL("no error raised");
    } catch (const SystemError& error) {
        QCOMPARE(error.text(), message);
    }
}

void ProcessTest::argumentsReachChild_data() {
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("blanks") << R"(a "b c"  d)" << QStringList{"a", "b c", "d"};
    QTest::newRow("quotes") << R"("say \"hi\"" \")" << QStringList{R"(say "hi")", R"(")"};
    QTest::newRow("backslashes") << R"(C:\dir\ "x\\" \\\"y)"
                                 << QStringList{R"(C:\dir\)", R"(x\)", R"(\"y)"};
    QTest::newRow("empty argument") << R"("" x "")" << QStringList{"", "x", ""};
    QTest::newRow("non-ASCII") << "\"Grüße 東京.pdf\" ñ" << QStringList{"Grüße 東京.pdf", "ñ"};
    // Every argument quoted by QuoteArgument and joined with blanks, with one left at the end,
    // must reach the child as the same list.
    const QStringList quoted{"", " ", "pass word", R"(p"w)", R"(tr\)", R"(\\")", "ä ö\tü"};
    QString line;
    for (const QString& arg : quoted)
        line += QuoteArgument(arg) + " ";
    QTest::newRow("quoted by QuoteArgument") << line << quoted;
}

void ProcessTest::argumentsReachChild() {
    QFETCH(QString, tail);
    QFETCH(QStringList, args);
    const CaptureResult result = RunAndCapture("echochild args " + tail);
    QCOMPARE(result.exitCode, 0u);
    QStringList received;
    // The child prints each argument on its own line as one marker character and then the hex of
    // its UTF-8. mid(1) drops the marker, and SkipEmptyParts drops the empty piece after the last
    // CR LF.
    for (const QString& line : result.output.split("\r\n", Qt::SkipEmptyParts))
        received << QString::fromUtf8(QByteArray::fromHex(line.mid(1).toLatin1()));
    QCOMPARE(received, args);
}

void ProcessTest::ownFolderBeforePath() {
    QTemporaryDir pathDir;
    QVERIFY(pathDir.isValid());
    const QString echo = platform::ProgramFolder() + "echochild";
    // Under another name the copy can only be found through PATH, so exit 3 proves that PATH is
    // searched.
    QVERIFY(QFile::copy(echo, pathDir.filePath("pathchild")));
    // A program of the same name on PATH that fails: the own folder must win.
    QVERIFY(QFile::copy("/bin/false", pathDir.filePath("echochild")));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", pathDir.path().toUtf8() + ":" + oldPath);
    const quint32 fromPath = RunAndCapture("pathchild exit 3").exitCode;
    const quint32 fromOwnFolder = RunAndCapture("echochild exit 0").exitCode;
    // PATH is restored before the comparisons, because a failing QCOMPARE returns at once and
    // would leave it changed.
    qputenv("PATH", oldPath);
    QCOMPARE(fromPath, 3u);
    // /bin/false would exit with 1, so 0 shows that the echochild beside the test was run.
    QCOMPARE(fromOwnFolder, 0u);
}

void ProcessTest::timeLimit_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<quint32>("exitCode");
    QTest::addColumn<QString>("output");
    // Rows that should time out get 300 ms, and the others get 60 s. A killed child must report
    // 137, and output read before the kill must be kept.
    QTest::newRow("ends in time") << "echochild exit 3" << false << 3u << "";
    QTest::newRow("still writing: killed, output kept")
        << R"(sh -c "echo begun; exec sleep 60")" << true << 128u + 9u << "begun\r\n";
    QTest::newRow("output closed, still running: killed")
        << R"(sh -c "exec sleep 60 >/dev/null 2>&1")" << true << 128u + 9u << "";
}

void ProcessTest::timeLimit() {
    QFETCH(QString, command);
    QFETCH(bool, timedOut);
    QFETCH(quint32, exitCode);
    QFETCH(QString, output);
    const CaptureResult result = RunAndCapture(command, timedOut ? 300 : 60000);
    QCOMPARE(result.timedOut, timedOut);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.output, output);
}

void ProcessTest::timeLimitHoldsWhileTheChildKeepsWriting() {
    // A line every few milliseconds: the wait for output never runs out by itself.
    const CaptureResult result =
        RunAndCapture(R"(sh -c "while :; do echo x; sleep 0.002; done")", 300);
    QVERIFY(result.timedOut);
    QCOMPARE(result.exitCode, 128u + 9u);
    // How many lines arrive before the kill varies, so only the start is checked.
    QVERIFY(result.output.startsWith("x\r\n"));
}

void ProcessTest::concurrentCaptures() {
    // Each thread must get exactly its own child's output and exit code.
    constexpr int threads = 4;
    constexpr int rounds = 6;
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &failures] {
            for (int r = 0; r < rounds; ++r) {
                const QString tag = QStringLiteral("t%1r%2").arg(t).arg(r);
                const CaptureResult args = RunAndCapture("echochild args " + tag);
                const CaptureResult big = RunAndCapture("echochild big 200000");
                const CaptureResult code =
                    RunAndCapture(QStringLiteral("echochild exit %1").arg(t));
                // Expected values: = and the hex of the tag with CR LF. The big output of 200000
                // bytes gives 200000 + 3125 characters, since each 64-byte line gains a CR, and
                // the exit code equals the thread number.
                if (args.output != "=" + QString::fromLatin1(tag.toLatin1().toHex()) + "\r\n" ||
                    big.output.size() != 200000 + 200000 / 64 || code.exitCode != quint32(t))
                    ++failures[size_t(t)];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    QCOMPARE(failures, std::vector<int>(threads, 0));
}

void ProcessTest::singleInstanceAcrossProcesses() {
    // The process id in the title gives each run its own lock name.
    const QString title = QStringLiteral("PixolundTest%1").arg(QCoreApplication::applicationPid());
    const QString lockCommand = "echochild lock " + title;

    QProcess holder;
    // The holder is started through QProcess rather than RunAndCapture because it must keep
    // running. Its raw "first\n" line shows it has taken the lock.
    holder.start(platform::ProgramFolder() + "echochild", {"hold", title});
    QVERIFY(holder.waitForStarted());
    // Waiting for that line ensures the lock is held before any other process tries it.
    QVERIFY(holder.waitForReadyRead());
    QCOMPARE(holder.readAll(), QByteArray("first\n"));

    // echochild lock reports from a separate process whether it got the lock.
    QCOMPARE(RunAndCapture(lockCommand).output, QString("second\r\n"));
    const platform::SingleInstance second(title);
    QVERIFY(!second.isFirst());
    QVERIFY(second.holderRuns());
    QVERIFY(second.holderRuns()); // asking twice changes nothing

    // A crash must release the lock as well; asking whether the holder runs must not keep it.
    holder.kill();
    QVERIFY(holder.waitForFinished());
    // After the kill the holder is gone. The next child then becoming first shows that asking
    // holderRuns did not take the lock.
    QVERIFY(!second.holderRuns());
    QCOMPARE(RunAndCapture(lockCommand).output, QString("first\r\n"));

    // This process takes it and keeps it, even after the object is gone.
    QVERIFY(platform::SingleInstance(title).isFirst());
    QVERIFY(!platform::SingleInstance(title).isFirst());
    QCOMPARE(RunAndCapture(lockCommand).output, QString("second\r\n"));
    // With a runtime folder set, the lock is <runtime>/<title>.lock.
    QCOMPARE(platform::SingleInstance::lockPath(title), m_runtime.filePath(title + ".lock"));
}

void ProcessTest::lockPathFallsBackToTempFolder() {
    QString path;
    {
        // With no runtime folder and /var/tmp as the temporary folder, the lock name carries the
        // effective user id to keep users apart.
        const ScopedFolderEnvironment environment(QByteArray(), "/var/tmp");
        path = platform::SingleInstance::lockPath("Pixolund");
    }
    QCOMPARE(path, QStringLiteral("/var/tmp/Pixolund-%1.lock").arg(::geteuid()));
}

using LockEnvironment = ScopedFolderEnvironment;

void ProcessTest::runtimeFolderOfOthersIsNotUsed_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreign");
    // A runtime folder open to others is refused even though this user owns it. One owned by
    // another uid is refused too, and the lock falls back to the temporary folder.
    QTest::newRow("open to others") << 0755 << false;
    QTest::newRow("another user's") << 0700 << true;
}

void ProcessTest::runtimeFolderOfOthersIsNotUsed() {
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    // Only root can give a folder to another uid.
    if (foreign && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another user");
    QTemporaryDir runtime, tmp;
    const QByteArray native = runtime.path().toUtf8();
    QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    if (foreign)
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    const LockEnvironment environment(native, tmp.path().toUtf8());
    QCOMPARE(platform::SingleInstance::lockPath("Pixolund"),
             tmp.filePath(QStringLiteral("Pixolund-%1.lock").arg(::geteuid())));
}

void ProcessTest::plantedLockIsNotTrusted_data() {
    QTest::addColumn<QString>("planted");
    QTest::newRow("another user's locked file") << "foreign";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("another user's hand-over socket") << "socket";
}

// Without a runtime folder the lock's name in the shared temporary folder can be taken by
// anyone first. The program must start all the same, and its instances must still meet.
void ProcessTest::plantedLockIsNotTrusted() {
    QFETCH(QString, planted);
    // The foreign and socket rows must chown to another uid, which needs root.
    if ((planted == "foreign" || planted == "socket") && ::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    QTemporaryDir tmp;
    const LockEnvironment environment(QByteArray(), tmp.path().toUtf8());
    // The data tag with its blanks removed gives each row its own lock name, e.g. PlantedFIFO.
    const QString title = QStringLiteral("Planted%1").arg(QTest::currentDataTag()).remove(u' ');
    const QString path = platform::SingleInstance::lockPath(title);
    QVERIFY(path.startsWith(tmp.path()));
    const QByteArray native = path.toUtf8();
    // The descriptor stays open through the checks so that the foreign lock or the bound socket
    // stays in place. It is closed at the end.
    int held = -1;
    if (planted == "foreign") {
        // World-writable, so the open succeeds, and locked by its owner.
        held = ::open(native.constData(), O_RDWR | O_CREAT, 0666);
        QVERIFY(held >= 0);
        // fchmod after open, because the umask may have stripped the write bits given at creation.
        QCOMPARE(::fchmod(held, 0666), 0);
        QCOMPARE(::fchown(held, 65534, 65534), 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    } else if (planted == "socket") {
        // Bound but never answering: a later start would wait for it, or hand its files over.
        held = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socket = platform::HandoverSocketPath(path).toUtf8();
        // The address was zeroed and one byte is left free, so sun_path stays NUL-terminated.
        std::strncpy(address.sun_path, socket.constData(), sizeof address.sun_path - 1);
        QCOMPARE(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::lchown(socket.constData(), 65534, 65534), 0);
    } else if (planted == "link") {
        // The link points at a file that does not exist. That file must still be absent at the
        // end, which shows the lock did not follow the link.
        QVERIFY(QFile::link(tmp.filePath("elsewhere"), path));
    } else {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    }

    // The instance must still start first, on another path in the same temporary folder, and its
    // note must name the unsafe folder.
    const platform::SingleInstance first(title);
    QVERIFY(first.isFirst());
    QVERIFY(!first.path().isEmpty());
    QVERIFY(first.path() != path);
    QVERIFY2(first.note().startsWith(QStringLiteral("The folder %1 is not safe for the "
                                                    "single-instance lock: ")
                                         .arg(tmp.path())),
             qPrintable(first.note()));
    QVERIFY(first.path().startsWith(tmp.path()));
    // A second instance in this process must meet the first on that replacement path and find the
    // lock taken.
    QVERIFY(!platform::SingleInstance(title).isFirst());
    QVERIFY(!QFile::exists(tmp.filePath("elsewhere")));
    if (held >= 0)
        ::close(held);
}

// QTEST_GUILESS_MAIN makes the QCoreApplication that applicationPid and QProcess need, then runs
// the slots. The moc include is needed because Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
