// The worker and its passes, with real child processes: a stand-in information tool ("pi" in
// FAKE_PI_DIR, put first on PATH) answers from the text of the "PDF" files written here.
#include "engine/pdffile.h"
#include "engine/procthread.h"
#include "engine/provisioning/provisioning.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/winmsg.h"
#include "recorders.h"
#include "tests/common/files.h"
#include "ui/windowevents.h"

#include <QDirIterator>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

class WorkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    MessageRecorder m_window;
    BoxRecorder m_boxes;
    QByteArray m_path;

    // Writes a "PDF" whose text tells the stand-in tool how to answer.
    QString Pdf(const QString& name, const QByteArray& text) {
        // The path is inside the temporary folder, so every file a test writes is removed with
        // that folder when the test case ends.
        const QString path = m_dir.filePath(name);
        // qFatal stops the whole run, because each later check would rest on this file's text.
        if (!WriteAll(path, text))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The size text is fixed at "1 KB" and the two further text fields are left empty. Only the
    // path, the file name and the listed flag vary. The returned pointer lets a test read the
    // entry's state after a pass.
    TPdffile* Append(const QString& path, bool listed = false) {
        auto entry =
            std::make_unique<TPdffile>(path, QFileInfo(path).fileName(), "1 KB", "", "", listed);
        return PdfFileList->append(std::move(entry));
    }

    // Runs one worker to its end the way the unlock command does.
    void RunAndWait(const QString& mode) {
        // The worker lives on the stack, so it must have ended before this function returns.
        // WaitFor makes sure of that.
        TProcThread worker(mode, WindowEvents::Instance());
        // WorkerThread is set to this worker as the unlock command sets it. unlockPass checks that
        // the worker has cleared it by the time WaitFor returns.
        WorkerThread = &worker;
        worker.Resume();
        worker.WaitFor();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_path = qgetenv("PATH");
        qputenv("PATH", QByteArray(FAKE_PI_DIR) + ":" + m_path);
        // The renderer's files in place, so a probe pass does not ask for the package.
        LibraryDir = m_dir.filePath("lib/");
        QVERIFY(QDir().mkpath(LibraryDir));
        PackageCheck();
        // The renderer's library and its companion are written as small placeholder files. This is
        // enough for them to exist under their expected names in LibraryDir.
        for (const QString& name : {RenderLibraryName.get(), RenderCompanionName.get()})
            Pdf("lib/" + name, "library");
        // With the recorder as main window, every message the worker posts is recorded for the
        // test to compare.
        platform::SetMainWindow(&m_window);
        m_boxes.install();
    }

    // Each test gets an empty list of its own, so positions and counts start from zero.
    void init() { PdfFileList = new TPdfList; }

    void cleanup() {
        delete PdfFileList;
        PdfFileList = nullptr;
        // CurrentPdf may point into the list just deleted, so it is reset along with the list.
        CurrentPdf = nullptr;
        // Leftover messages and boxes are drained here, so one test's output never shows up in the
        // next test's take().
        m_window.take();
        m_boxes.take();
    }

    void cleanupTestCase() { platform::SetMainWindow(nullptr); }

    // Five listed rows, three new files: only the new ones are probed, each reported with its
    // position and the running count.
    void probePass() {
        // Each listed row's text would make the tool exit with 2. If one were probed by mistake,
        // its page count "1" would change, and the final loop checks that count.
        for (int i = 0; i < 5; ++i) {
            TPdffile* listed = Append(Pdf(QString("listed%1.pdf").arg(i), "exit=2\n"), true);
            listed->setProbeResult("1", StateTrue, "");
        }
        TPdffile* readable =
            Append(Pdf("read able.pdf", "---\nTitle: a, b\nPages:         12\nEncrypted: no"));
        TPdffile* locked = Append(Pdf("locked.pdf", "password=pw\n"));
        // This name has double quotes in it. The tool exits with 1 and prints text that is not a
        // report, which should give StateFalse and the invalid-format status.
        TPdffile* broken = Append(Pdf("br\"ok\"en.pdf", "exit=1\n---\nsyntax error\n"));

        RunAndWait(ModeProbeAll);

        // The first number is the entry's row: 5, 6 and 7 are the three new entries after the five
        // listed rows. The second packs the running count with 100 percent, as PackProgress(count,
        // 100): 1100, 2100, 3100. One list refresh closes the pass.
        const QList<Message> expected{{WM_SETPROGRESS, 5, 1100},
                                      {WM_SETPROGRESS, 6, 2100},
                                      {WM_SETPROGRESS, 7, 3100},
                                      {WM_SETLISTVIEW, 0, 0}};
        // Even the broken file brings up no box; its failure shows only in the entry's status.
        QCOMPARE(m_boxes.take(), QStringList());
        QCOMPARE(m_window.take(), expected);
        QCOMPARE(readable->State(), StateTrue);
        QCOMPARE(readable->Pages(), QStringLiteral("12"));
        QCOMPARE(readable->StatusText(), QString());
        QCOMPARE(locked->State(), StateProtected);
        QCOMPARE(locked->Pages(), QString());
        QCOMPARE(locked->StatusText(), QStringLiteral("The file is password protected."));
        QCOMPARE(broken->State(), StateFalse);
        QCOMPARE(broken->StatusText(), QStringLiteral("File Format is not Valid."));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(PdfFileList->at(i)->Pages(), QStringLiteral("1"));
    }

    // Without the renderer's files the probe pass has the package unpacked meanwhile.
    void probeAsksForPackage() {
        const QString companion = LibraryDir + RenderCompanionName.get();
        // Moving the companion away makes the renderer's files incomplete, so the probe pass asks
        // for the package.
        QVERIFY(QFile::rename(companion, companion + ".away"));
        Append(Pdf("a.pdf", "---\nPages: 1\n"));
        RunAndWait(ModeProbeAll);
        // The probe pass may return before the package is unpacked, so the test waits for those
        // checks before it reads the messages.
        WaitForPackageChecks();
        // The companion is put back before any check that could fail, so later tests still find
        // the renderer complete.
        QVERIFY(QFile::rename(companion + ".away", companion));
        const QList<Message> messages = m_window.take();
        QCOMPARE(messages.size(), 3);
        QVERIFY(messages.contains(Message{WM_CREATETEMPLIB, 0, 0}));
        // Where the unpack request falls in the order is left open. The progress message for row 0
        // must come right before the list refresh.
        QCOMPARE(messages.indexOf(Message{WM_SETPROGRESS, 0, 1100}) + 1,
                 messages.indexOf(Message{WM_SETLISTVIEW, 0, 0}));
    }

    void emptyListProbe() {
        RunAndWait(ModeProbeAll);
        // With nothing to probe, no progress is sent, but the list is still refreshed once.
        QCOMPARE(m_window.take(), QList<Message>({{WM_SETLISTVIEW, 0, 0}}));
    }

    // The GUI thread appends while the pass runs: the pass visits only the entries that
    // existed when it began.
    void probeWhileAppending() {
        const QByteArray gate = QFile::encodeName(m_dir.filePath("gate"));
        // The FIFO acts as a gate. The first file's text makes the tool open it for reading, so
        // the tool is held there.
        QCOMPARE(mkfifo(gate.constData(), 0600), 0);
        TPdffile* first = Append(Pdf("first.pdf", "gate=" + gate + "\n---\nPages: 2\n"));
        TPdffile* second = Append(Pdf("second.pdf", "---\nPages: 3\n"));
        TProcThread worker(ModeProbeAll, WindowEvents::Instance());
        worker.Resume();
        // Opening the writing end waits until the tool, on the first file, opens the other.
        const int fd = open(gate.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QList<TPdffile*> late;
        // These 20 entries are added while the tool is still held on the first file. They exist
        // only after the pass began.
        for (int i = 0; i < 20; ++i)
            late.append(Append(Pdf(QString("late%1.pdf").arg(i), "---\nPages: 9\n")));
        // Closing the write end gives the tool end-of-file on the gate, so it goes on and the pass
        // finishes.
        close(fd);
        worker.WaitFor();

        QCOMPARE(first->Pages(), QStringLiteral("2"));
        QCOMPARE(second->Pages(), QStringLiteral("3"));
        for (const TPdffile* entry : late)
            QCOMPARE(entry->State(), QString());
        const QList<Message> expected{
            {WM_SETPROGRESS, 0, 1100}, {WM_SETPROGRESS, 1, 2100}, {WM_SETLISTVIEW, 0, 0}};
        QCOMPARE(m_window.take(), expected);
        // The count is 2 + 20 = 22: none of the entries became listed, including the two that were
        // probed.
        QCOMPARE(CountUnlisted(), 22);
    }

    void unlockPass_data() {
        QTest::addColumn<QByteArray>("filePassword");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("status");
        const QString protectedText = "The file is password protected.";
        QTest::newRow("right") << QByteArray("pw") << "pw" << StateUnprotected << "4"
                               << "";
        // The comparison is case-sensitive: "PW" does not open a file whose password is "pw".
        QTest::newRow("wrong") << QByteArray("pw") << "PW" << StateProtected << "" << protectedText;
        QTest::newRow("typed empty")
            << QByteArray("pw") << "" << StateProtected << "" << protectedText;
        // An empty typed password is still tried. It succeeds when the file's password is empty
        // too.
        QTest::newRow("empty is right") << QByteArray("") << "" << StateUnprotected << "4"
                                        << "";
        // Leading, trailing and doubled blanks must reach the tool unchanged.
        QTest::newRow("blanks") << QByteArray(" open  sesame ") << " open  sesame "
                                << StateUnprotected << "4"
                                << "";
        // Quotes and backslashes are passed through without being unescaped or re-quoted on the
        // way to the tool.
        QTest::newRow("quotes and backslashes")
            << QByteArray("a\\\"b\" \\") << "a\\\"b\" \\" << StateUnprotected << "4"
            << "";
        // The file side holds UTF-8 bytes. The typed text must arrive as those same bytes.
        QTest::newRow("non-ASCII")
            << QStringLiteral("grüß").toUtf8() << QStringLiteral("grüß") << StateUnprotected << "4"
            << "";
    }
    void unlockPass() {
        QFETCH(QByteArray, filePassword);
        QFETCH(QString, typed);
        QFETCH(QString, state);
        QFETCH(QString, pages);
        QFETCH(QString, status);
        TPdffile* entry =
            Append(Pdf("secret file.pdf", "password=" + filePassword + "\npages=4\n"), true);
        // The entry starts out as a probe left it: protected, with no page count. Only such an
        // entry is tried again.
        entry->setProbeResult("", StateProtected, "The file is password protected.");
        entry->setPassword(typed);
        // CurrentPdf picks the entry the unlock pass works on.
        CurrentPdf = entry;

        RunAndWait(ModeUnlock);

        QCOMPARE(entry->State(), state);
        QCOMPARE(entry->Pages(), pages);
        QCOMPARE(entry->StatusText(), status);
        // A successful or failed unlock posts no window message and shows no box. The result is
        // found only in the entry.
        QCOMPARE(m_window.take(), QList<Message>());
        QCOMPARE(m_boxes.take(), QStringList());
        QCOMPARE(WorkerThread, nullptr);
    }

    // While the tool tries a password, no process's command line holds it.
    void unlockKeepsPasswordOffCommandLines() {
        const QByteArray gate = QFile::encodeName(m_dir.filePath("unlock-gate"));
        QCOMPARE(mkfifo(gate.constData(), 0600), 0);
        // The password is distinctive, so a match in any process's command line can only come from
        // this test.
        const QByteArray password = "Zq8-unlikely-anywhere-else";
        TPdffile* entry = Append(
            Pdf("held secret.pdf", "gate=" + gate + "\npassword=" + password + "\npages=2\n"),
            true);
        entry->setProbeResult("", StateProtected, "The file is password protected.");
        entry->setPassword(QString::fromLatin1(password));
        CurrentPdf = entry;
        TProcThread worker(ModeUnlock, WindowEvents::Instance());
        worker.Resume();
        // Once this open returns, the tool has opened the gate's read end. So the scan below runs
        // while the tool is alive and has the password.
        const int fd = open(gate.constData(), O_WRONLY); // the tool is running
        QVERIFY(fd >= 0);
        int scanned = 0;
        // /proc has entries that are not processes. Those have no readable cmdline and are skipped
        // by the failed open.
        QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            QFile cmdline(processes.next() + "/cmdline");
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            ++scanned;
            QVERIFY2(!cmdline.readAll().contains(password), qPrintable(cmdline.fileName()));
        }
        close(fd);
        worker.WaitFor();
        // More than one cmdline was read, so the scan did see running processes and not an empty
        // or unreadable /proc.
        QVERIFY(scanned > 1);
        QCOMPARE(entry->State(), StateUnprotected);
        // The FIFO is removed so a rerun in the same folder can call mkfifo again.
        QFile::remove(QFile::decodeName(gate));
        CurrentPdf = nullptr;
    }

    // Only a protected entry is tried again.
    void unlockLeavesOthersAlone_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("False") << StateFalse;
        QTest::newRow("True") << StateTrue;
        QTest::newRow("not probed") << QString();
    }
    void unlockLeavesOthersAlone() {
        QFETCH(QString, state);
        TPdffile* entry = Append(Pdf("other.pdf", "password=pw\npages=4\n"), true);
        // The status text "before" marks what the entry had, so any rewrite by the pass would
        // show.
        entry->setProbeResult("", state, "before");
        // The typed password is the right one. Only the state keeps the entry from being tried.
        entry->setPassword("pw");
        CurrentPdf = entry;
        RunAndWait(ModeUnlock);
        QCOMPARE(entry->State(), state);
        QCOMPARE(entry->StatusText(), QStringLiteral("before"));
    }

    void unknownModeDoesNothing() {
        Append(Pdf("a.pdf", "---\nPages: 1\n"));
        // Each mode differs from a known one only by case, by being empty, or by a trailing blank.
        // None of them may start a pass.
        for (const QString& mode : {QString("probeall"), QString(), ModeConvert + " "}) {
            RunAndWait(mode);
            QCOMPARE(m_window.take(), QList<Message>());
            QCOMPARE(m_boxes.take(), QStringList());
        }
        // The entry was never probed by any of the three runs.
        QCOMPARE(PdfFileList->at(0)->State(), QString());
    }

    // A missing tool ends the pass with the error box; the GUI thread waiting for the worker
    // answers the box instead of deadlocking. Entries keep what they had.
    void missingToolShowsErrorBox() {
        TPdffile* probed = Append(Pdf("a.pdf", "---\nPages: 1\n"));
        // This entry already has a probe result, and marking it listed keeps the probe pass off
        // it.
        probed->setProbeResult("1", StateTrue, "");
        probed->setListed(true);
        TPdffile* next = Append(Pdf("b.pdf", "---\nPages: 1\n"));
        TPdffile* locked = Append(Pdf("c.pdf", "password=pw\n"), true);
        locked->setProbeResult("", StateProtected, "");
        locked->setPassword("pw");
        CurrentPdf = locked;
        QTemporaryDir empty;
        // An empty folder as the whole PATH leaves "pi" unfound for both passes.
        qputenv("PATH", QFile::encodeName(empty.path()));
        RunAndWait(ModeProbeAll);
        RunAndWait(ModeUnlock);
        qputenv("PATH", QByteArray(FAKE_PI_DIR) + ":" + m_path);

        const QStringList boxes = m_boxes.take();
        // There are two boxes, one from the probe pass and one from the unlock pass.
        QCOMPARE(boxes.size(), 2);
        for (const QString& box : boxes) {
            QVERIFY2(box.startsWith("error: Error: "), qPrintable(box));
            QVERIFY2(box.contains("No such file or directory"), qPrintable(box));
        }
        // A failed pass sends no progress and no list refresh.
        QCOMPARE(m_window.take(), QList<Message>());
        QCOMPARE(next->State(), QString());
        QCOMPARE(locked->State(), StateProtected);
    }

    // A self-freeing worker is gone once its pass ended and the GUI thread's loop ran; it
    // clears WorkerThread on its way out.
    void selfFreeing() {
        Append(Pdf("a.pdf", "---\nPages: 1\n"));
        // QPointer turns null once the worker deletes itself, which is what the test waits on.
        QPointer<TProcThread> worker = new TProcThread(ModeProbeAll, WindowEvents::Instance());
        worker->setFreeOnTerminate(true);
        WorkerThread = worker;
        worker->Resume();
        // Resume is called a second time on a running worker. The test then checks that the pass
        // still ends and the worker is still freed.
        worker->Resume();
        // QTRY_VERIFY keeps running the event loop, so the deferred deletion can happen.
        QTRY_VERIFY(worker.isNull());
        QCOMPARE(WorkerThread, nullptr);
        QCOMPARE(PdfFileList->at(0)->State(), StateTrue);
    }

    // A worker started while another still runs (a probe during a conversion) ends first: the
    // reference goes back to the one still at work instead of being lost.
    void workerThreadFallsBackToRunningWorker() {
        const QByteArray gate = QFile::encodeName(m_dir.filePath("fallback-gate"));
        QCOMPARE(mkfifo(gate.constData(), 0600), 0);
        // The gate holds the "running" worker inside its pass until the test opens the write end.
        Append(Pdf("slow.pdf", "gate=" + gate + "\n---\nPages: 2\n"));
        QPointer<TProcThread> running = new TProcThread(ModeProbeAll, WindowEvents::Instance());
        running->setFreeOnTerminate(true);
        WorkerThread = running;
        running->Resume();
        // "none" matches no mode, so this worker ends at once while the first one is still held.
        QPointer<TProcThread> brief =
            new TProcThread(QStringLiteral("none"), WindowEvents::Instance());
        brief->setFreeOnTerminate(true);
        WorkerThread = brief;
        brief->Resume();
        QTRY_VERIFY(brief.isNull());
        // When the brief worker leaves, WorkerThread goes back to the worker still running, not to
        // nullptr.
        QCOMPARE(WorkerThread, running.data());
        // Opening and closing the write end releases the held worker.
        const int fd = open(gate.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        close(fd);
        QTRY_VERIFY(running.isNull());
        // When the last worker ends, the reference is finally cleared.
        QCOMPARE(WorkerThread, nullptr);
        QCOMPARE(PdfFileList->at(0)->Pages(), QStringLiteral("2"));
    }

    // Shutdown with workers still around: each is waited for, the self-freeing ones deleted,
    // even though no event loop runs any more.
    void waitForAll() {
        const QByteArray gate = QFile::encodeName(m_dir.filePath("shutdown-gate"));
        QCOMPARE(mkfifo(gate.constData(), 0600), 0);
        Append(Pdf("held.pdf", "gate=" + gate + "\n---\nPages: 5\n"));
        QPointer<TProcThread> running = new TProcThread(ModeProbeAll, WindowEvents::Instance());
        running->setFreeOnTerminate(true);
        running->Resume();
        // This worker is created as self-freeing but never started. WaitForAll must still delete
        // it.
        QPointer<TProcThread> neverStarted = new TProcThread(ModeConvert, WindowEvents::Instance());
        neverStarted->setFreeOnTerminate(true);
        // This one lives on the stack and is not self-freeing. WaitForAll must leave it for its
        // own scope to destroy.
        TProcThread kept(ModeUnlock, WindowEvents::Instance());
        WorkerThread = running;
        // The gate is released before WaitForAll, so the held pass can end and the wait returns.
        const int fd = open(gate.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        close(fd);
        // No event loop runs here, so any deletion seen afterwards comes from WaitForAll itself.
        TProcThread::WaitForAll();
        QVERIFY(running.isNull());
        QVERIFY(neverStarted.isNull());
        QCOMPARE(WorkerThread, nullptr);
        QCOMPARE(PdfFileList->at(0)->Pages(), QStringLiteral("5"));
    }

    // Terminate is remembered, and it releases a paused worker so shutdown cannot hang.
    void terminateAndPause() {
        Append(Pdf("a.pdf", "---\nPages: 1\n"));
        Append(Pdf("b.pdf", "---\nPages: 1\n"));
        {
            TProcThread worker(ModeProbeAll, WindowEvents::Instance());
            // Suspend comes before Resume, so the worker is paused and waits for ResumeFromPause.
            worker.Suspend();
            worker.Resume();
            worker.ResumeFromPause();
            worker.WaitFor();
            QVERIFY(!worker.Terminated());
            // There are three messages: progress for each of the two entries and one list refresh.
            QCOMPARE(m_window.take().size(), 3);
        }
        for (int i = 0; i < 2; ++i)
            PdfFileList->at(i)->setProbeResult("", "", "");
        TProcThread worker(ModeProbeAll, WindowEvents::Instance());
        worker.Suspend();
        worker.Resume();
        // Terminate on a paused worker must release it; otherwise WaitFor would never return.
        worker.Terminate();
        worker.WaitFor();
        QVERIFY(worker.Terminated());
        // The probe pass runs to its end whatever happens.
        QCOMPARE(m_window.take().size(), 3);
    }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "tst_worker.moc"
