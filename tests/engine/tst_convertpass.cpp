// The conversion pass against a stand-in rendering library (FAKE_RENDER_LIB) that records the
// request of every call in "<target>.args" and writes the target file.
#include "conversion/formats.h"
#include "engine/conversionjob.h"
#include "engine/events.h"
#include "engine/passes.h"
#include "engine/pdffile.h"
#include "engine/procthread.h"
#include "engine/provisioning/provisioning.h"
#include "recorders.h"
#include "tests/common/files.h"
#include "ui/windowevents.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The box text for a rendering library that cannot be used. The %1 code is 1 when the library file
// is absent (libraryMissing) and 3 when it loads but lacks the entries (failures).
const QString NoLibrary =
    "plain: Can't find library!(%1), Please reinstall the program to fix this problem.";

// Progress messages as the window receives them for list row `position`. The last field packs the
// one-based row and the percentage as row*1000+percent, so position 0 at 95% gives 1095 and
// position 1 at 100% gives 2100.
QList<Message> Progress(int position, std::initializer_list<int> percentages) {
    QList<Message> messages;
    for (int percent : percentages)
        messages.append({WM_SETPROGRESSINLISTVIEW, 0, qintptr(position + 1) * 1000 + percent});
    return messages;
}

// Posted when a pass finishes normally. When a pass ends the program, TermApp below is posted and
// no EndConvert follows.
const Message EndConvert{WM_SETENDCONVERT, 0, 0};
const Message TermApp{WM_TERMAPP, 0, 0};

} // namespace

// What a pass with files side by side reports, from any of its threads.
class SideBySideEvents final : public EngineEvents {
public:
    // Probe and start events are dropped. Only each file's outcome and how the run ends are kept,
    // as text that sorted() can compare whatever order the threads finish in.
    void FileProbed(int, int) override {}
    void ProbeEnded() override {}
    void FileStarted(int) override {}
    void RenderStarted(int) override {}
    void PagesDone(int, const PageProgress&) override {}
    void FileConverted(int position, const QString&) override {
        add(QString("converted %1").arg(position));
    }
    // Records the position with the errno the pass reports, such as the 22 that a "fail=22" line
    // makes the library set.
    bool FileFailed(int position, const QString&, int error) override {
        add(QString("failed %1 errno %2").arg(position).arg(error));
        return true;
    }
    void FileStopped(int position) override { add(QString("stopped %1").arg(position)); }
    void RunEnded() override { add("run ended"); }
    void RunAborted(const QString& text) override { add("aborted: " + text); }
    void Fatal(const QString& text) override { add("fatal: " + text); }
    void PassError(const QString& message) override { add("error: " + message); }

    // Copies the events under the lock and sorts them, because threads finish in no fixed order.
    // Comparing against a sorted expectation checks which events came and how often, not their
    // order.
    QStringList sorted() {
        std::lock_guard lock(m_mutex);
        QStringList all = m_events;
        all.sort();
        return all;
    }

private:
    // Called from any worker thread, so each append takes the same mutex that sorted() takes.
    void add(const QString& event) {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
    }
    std::mutex m_mutex;
    QStringList m_events;
};

// Each test fills a fresh PdfFileList, runs a pass and compares what the window and the message
// boxes received. m_window and m_boxes collect those until take(), and cleanup() takes them too,
// so one test's leftovers never reach the next.
class ConvertTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Rebuilt in init() for each test, with JPG output into Out() and compression 0; tests change
    // its request before Convert().
    ConversionJob m_job;
    MessageRecorder m_window;
    BoxRecorder m_boxes;

    // The text can steer the recording library with "fail=" and "gate=" lines. A write failure
    // ends the whole run with qFatal, since every later check would be meaningless.
    QString Pdf(const QString& name, const QByteArray& text = "") {
        const QString path = m_dir.filePath(name);
        if (!WriteAll(path, text))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Adds an entry as if already probed, with `state` and `pages` as the probe would leave them,
    // so the pass does no probing. Pages is text, so a malformed count such as "15O" or an empty
    // one can reach the pass.
    TPdffile* Append(const QString& path, const QString& state, const QString& pages = "3") {
        auto entry =
            std::make_unique<TPdffile>(path, QFileInfo(path).fileName(), "1 KB", "", "", true);
        entry->setProbeResult(pages, state, "");
        return PdfFileList->append(std::move(entry));
    }

    // A worker converting the list with the test's job.
    void Start(TProcThread& worker) {
        // init() replaces PdfFileList for each test, so the job is pointed at the current list on
        // every start.
        m_job.list = PdfFileList;
        worker.setConversion(m_job);
        worker.Resume();
    }

    // Runs a pass to its end on a worker that reports to the window, whose posts m_window records.
    void Convert() {
        TProcThread worker(ModeConvert, WindowEvents::Instance());
        Start(worker);
        worker.WaitFor();
    }

    // The lines of the .args file, with empty lines skipped. A file the library rendered yields 14
    // lines, the format being last.
    QStringList RecordedArguments(const QString& target) {
        return QString::fromUtf8(ReadAll(target + ".args")).split('\n', Qt::SkipEmptyParts);
    }

    // The output folder of every test, with `tail` appended; cleanup() removes it.
    QString Out(const QString& tail = "") { return m_dir.filePath("out") + tail; }

    // A second file whose render call is held until the test releases the FIFO, and what the
    // test does meanwhile.
    void WithSecondFileHeld(const std::function<void(TProcThread&)>& meanwhile) {
        // Opening a FIFO for writing blocks until a reader opens it, and the recording library
        // reads it while handling f1.pdf. So the open below returns only once that call is
        // running, and closing it gives the reader end of file and lets the call finish.
        const QByteArray gate = QFile::encodeName(m_dir.filePath("gate"));
        QVERIFY(mkfifo(gate.constData(), 0600) == 0);
        // f0 completes before the hold. Whether f2 to f4 are taken up afterwards depends on what
        // `meanwhile` does.
        Append(Pdf("f0.pdf"), StateTrue);
        Append(Pdf("f1.pdf", "gate=" + gate + "\n"), StateTrue);
        for (int i = 2; i < 5; ++i)
            Append(Pdf(QString("f%1.pdf").arg(i)), StateUnprotected);
        TProcThread worker(ModeConvert, WindowEvents::Instance());
        Start(worker);
        const int fd = open(gate.constData(), O_WRONLY); // returns once the call is running
        QVERIFY(fd >= 0);
        meanwhile(worker);
        close(fd);
        worker.WaitFor();
        // The FIFO is removed so the next test that holds a file can make it again; mkfifo fails
        // on a path that exists.
        QFile::remove(QFile::decodeName(gate));
    }

private slots:
    // The recording library and its companion are placed in a fresh library folder under the
    // program's names, so the pass finds them without extraction. The short extraction wait limit
    // keeps the tests that remove the library quick; libraryArrivesLate raises it for itself.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        LibraryDir = m_dir.filePath("lib/");
        QVERIFY(QDir().mkpath(LibraryDir));
        PackageCheck(); // the package names, before any window listens
        QVERIFY(QFile::copy(FAKE_RENDER_LIB, LibraryDir + RenderLibraryName.get()));
        Pdf("lib/" + RenderCompanionName.get(), "companion");
        platform::SetMainWindow(&m_window);
        m_boxes.install();
        SetExtractionWaitLimit(300);
    }

    // A fresh list and job for every test: JPG images, compression 0, written into Out().
    void init() {
        PdfFileList = new TPdfList;
        m_job = ConversionJob{};
        m_job.request.outputFolder = Out().toStdString();
        m_job.request.format = pxformat::formatIndex("jpg");
        m_job.request.tiffCompression = 0;
    }

    // Whatever a test left unread in the window and box recorders is dropped here. Every pass,
    // including a terminated one, must leave RenderFinished true.
    void cleanup() {
        delete PdfFileList;
        PdfFileList = nullptr;
        m_window.take();
        m_boxes.take();
        QDir(Out()).removeRecursively();
        QVERIFY(RenderFinished);
    }

    void cleanupTestCase() { platform::SetMainWindow(nullptr); }

    // Each row sets the request from text fields as the dialog would: a range of "0" means the
    // whole document, and an empty first or last falls back to 1 and 0. The expected text is the
    // eleven recorded fields from the password through the last page.
    void arguments_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("compression");
        QTest::addColumn<QString>("multiPage");
        QTest::addColumn<QString>("password");
        // password, zero, dpi, dpi, bits, compression, quality, grey, all-in-one, first, last
        QTest::addColumn<QString>("expected");
        // Whole document: the first and last fields 7 and 8 are ignored, and the call covers 1 to
        // the page count 12.
        QTest::newRow("all pages") << "JPG"
                                   << "0"
                                   << "7"
                                   << "8"
                                   << "12"
                                   << "0" << 0 << "0"
                                   << ""
                                   << "(null) 0 150 150 24 0 85 0 0 1 12";
        // A last page of 0 means up to the end, so the call's last page becomes the page count 10.
        QTest::newRow("from page 3") << "PNG"
                                     << "1"
                                     << "3"
                                     << ""
                                     << "10"
                                     << "0" << 0 << "0"
                                     << ""
                                     << "(null) 0 150 150 24 0 85 0 0 3 10";
        QTest::newRow("up to page 5") << "PNG"
                                      << "1"
                                      << ""
                                      << "5"
                                      << "10"
                                      << "0" << 0 << "0"
                                      << ""
                                      << "(null) 0 150 150 24 0 85 0 0 1 5";
        // A last page beyond the count is passed on as given. failedFileGoesOn shows that a first
        // page beyond it fails instead.
        QTest::newRow("past the end") << "PNG"
                                      << "1"
                                      << "8"
                                      << "50"
                                      << "10"
                                      << "0" << 0 << "0"
                                      << ""
                                      << "(null) 0 150 150 24 0 85 0 0 8 50";
        // For TIFF the bits follow the compression: with compression 4 or 2 the image gets 1 bit
        // per pixel whatever the colour field. The multi-page field reaches all-in-one.
        QTest::newRow("tiff group 4") << "TIFF"
                                      << "0"
                                      << ""
                                      << ""
                                      << "2"
                                      << "0" << 4 << "1"
                                      << ""
                                      << "(null) 0 150 150 1 4 85 0 1 1 2";
        QTest::newRow("tiff huffman colour") << "TIFF"
                                             << "0"
                                             << ""
                                             << ""
                                             << "2"
                                             << "1" << 2 << "0"
                                             << ""
                                             << "(null) 0 150 150 1 2 85 1 0 1 2";
        // With compression 5 and grey, the TIFF gets 8 bits.
        QTest::newRow("tiff lzw grey") << "TIFF"
                                       << "0"
                                       << ""
                                       << ""
                                       << "2"
                                       << "1" << 5 << "0"
                                       << ""
                                       << "(null) 0 150 150 8 5 85 1 0 1 2";
        // A non-TIFF format still passes the compression value through, with 24 bits.
        QTest::newRow("jpg keeps compression") << "JPG"
                                               << "0"
                                               << ""
                                               << ""
                                               << "2"
                                               << "0" << 4 << "0"
                                               << ""
                                               << "(null) 0 150 150 24 4 85 0 0 1 2";
        QTest::newRow("grey") << "BMP"
                              << "0"
                              << ""
                              << ""
                              << "2"
                              << "1" << 0 << "0"
                              << ""
                              << "(null) 0 150 150 8 0 85 1 0 1 2";
        // The recorded fields are one per line, so a password with a space stays a single field
        // and reaches the call whole.
        QTest::newRow("password") << "GIF"
                                  << "0"
                                  << ""
                                  << ""
                                  << "2"
                                  << "0" << 0 << "0"
                                  << "se cret"
                                  << "se cret 0 150 150 24 0 85 0 0 1 2";
    }
    void arguments() {
        QFETCH(QString, format);
        QFETCH(QString, range);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, pages);
        QFETCH(QString, colour);
        QFETCH(int, compression);
        QFETCH(QString, multiPage);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        pxconv::ConversionRequest& r = m_job.request;
        // The folder is given with a trailing slash, yet the target compared below has no doubled
        // separator.
        r.outputFolder = Out("/").toStdString();
        r.format = pxformat::formatIndex(format.toStdString());
        r.wholeDocument = range == "0";
        r.firstPage = first.isEmpty() ? 1 : first.toInt();
        r.lastPage = last.isEmpty() ? 0 : last.toInt();
        r.tiffCompression = compression;
        r.grey = colour != "0";
        r.multiPage = multiPage != "0";
        // The name has a space and an inner dot; only the last suffix is dropped, so the folder
        // and image base are "my report.v2".
        TPdffile* entry = Append(Pdf("my report.v2.pdf"), StateUnprotected, pages);
        entry->setPassword(password);

        Convert();

        const QString folder = Out("/my report.v2");
        const QString target = folder + "/my report.v2." + format.toLower();
        const QStringList args = RecordedArguments(target);
        // Pdf, target, password, the zero, the nine numbers, then the format.
        QCOMPARE(args.size(), 14);
        QCOMPARE(args[0], entry->FilePath());
        QCOMPARE(args[1], target);
        QCOMPARE(args.mid(2, 11).join(' '), expected);
        QCOMPARE(args[13], format.toLower()); // the format rides in the request, not the name
        QVERIFY(QFileInfo::exists(target));
        // One file at position 0 gives 1000, 1095 and 1100, then the end of the pass.
        QCOMPARE(m_window.take(), Progress(0, {0, 95, 100}) << EndConvert);
        QCOMPARE(m_boxes.take(), QStringList());
        QCOMPARE(entry->OutputDir(), folder);
        QCOMPARE(entry->OutputName(), QStringLiteral("my report.v2"));
        QCOMPARE(entry->StatusText(), QStringLiteral("my report.v2"));
        QCOMPARE(entry->State(), StateUnprotected);
    }

    // Only "True" and "Unprotected" entries are converted; the others pass silently.
    void skipsTheUnconvertible() {
        // The Protected, False and empty states are passed over. Only d, at position 3, reports
        // progress, so its values are 4000 based.
        Append(Pdf("a.pdf"), StateProtected);
        Append(Pdf("b.pdf"), StateFalse);
        Append(Pdf("c.pdf"), QString());
        TPdffile* converted = Append(Pdf("d.pdf"), StateTrue);
        Convert();
        QCOMPARE(m_window.take(), Progress(3, {0, 95, 100}) << EndConvert);
        QCOMPARE(converted->OutputName(), QStringLiteral("d"));
        // A skipped entry gets no output folder, and none is made on disk.
        QCOMPARE(PdfFileList->at(0)->OutputDir(), QString());
        QVERIFY(!QFileInfo::exists(Out("/a")));
    }

    void emptyList() {
        // With nothing to convert, the pass still posts its end.
        Convert();
        QCOMPARE(m_window.take(), QList<Message>{EndConvert});
    }

    // Stop while the second file renders: it is finished, the third is never taken up.
    void stopBetweenFiles() {
        // The stop flag is set while f1 is held: f1 still finishes and reports 100%, then the pass
        // ends normally before f2.
        WithSecondFileHeld([this](TProcThread&) { m_job.stop->store(true); });
        QCOMPARE(m_window.take(), Progress(0, {0, 95, 100}) + Progress(1, {0, 95, 100})
                                      << EndConvert);
        QCOMPARE(PdfFileList->at(1)->OutputName(), QStringLiteral("f1"));
        QCOMPARE(PdfFileList->at(2)->OutputName(), QString());
    }

    // The close question's terminate request: the pass ends after the call, posting nothing.
    void terminateDuringRender() {
        // Suspended, marked finished, resumed, then terminated while f1's call is held. The call
        // still returns, but nothing after it is posted: neither f1's 100% nor the end message.
        WithSecondFileHeld([](TProcThread& worker) {
            worker.Suspend();
            RenderFinished = true;
            worker.ResumeFromPause();
            worker.Terminate();
        });
        QCOMPARE(m_window.take(), Progress(0, {0, 95, 100}) + Progress(1, {0, 95}));
        QCOMPARE(m_boxes.take(), QStringList());
        QCOMPARE(PdfFileList->at(1)->OutputName(), QString());
    }

    // Entries the GUI thread appends during a conversion wait for the next one.
    void appendDuringConversion() {
        QList<TPdffile*> late;
        // Ten entries are appended while f1 is held. The pass keeps to the five it started with, 3
        // messages each plus the end (16), and the late entries get no folder.
        WithSecondFileHeld([&](TProcThread&) {
            for (int i = 0; i < 10; ++i)
                late.append(Append(Pdf(QString("late%1.pdf").arg(i)), StateTrue));
        });
        const QList<Message> messages = m_window.take();
        QCOMPARE(messages.size(), 5 * 3 + 1);
        QCOMPARE(messages.last(), EndConvert);
        for (const TPdffile* entry : late)
            QCOMPARE(entry->OutputDir(), QString());
    }

    // Failures that end the pass: the entry point missing (the program ends), or an error
    // raised inside the pass (its box).
    void failures_data() {
        // The two bad page counts fail when the count is read, after the 0 and 95 progress. No end
        // message follows, and b.pdf is never converted.
        QTest::addColumn<QByteArray>("pdfText");
        QTest::addColumn<bool>("bareLibrary");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QList<Message>>("messages");
        const QList<Message> upToCall = Progress(0, {0, 95});
        // The library loads but lacks the entries: code 3 in the box, and the program is told to
        // end.
        QTest::newRow("entry point missing") << QByteArray() << true << "3" << NoLibrary.arg(3)
                                             << (upToCall + QList<Message>{TermApp});
        QTest::newRow("page count not a number")
            << QByteArray() << false << "15O"
            << "error: Error: '15O' is not a valid integer value" << upToCall;
        QTest::newRow("no page count")
            << QByteArray() << false << ""
            << "error: Error: '' is not a valid integer value" << upToCall;
    }
    void failures() {
        QFETCH(QByteArray, pdfText);
        QFETCH(bool, bareLibrary);
        QFETCH(QString, pages);
        QFETCH(QString, box);
        QFETCH(QList<Message>, messages);
        const QString library = LibraryDir + RenderLibraryName.get();
        // The recording library is swapped for one without entries and put back after the pass, so
        // later tests find the usual one.
        if (bareLibrary) {
            QVERIFY(QFile::rename(library, library + ".away"));
            QVERIFY(QFile::copy(FAKE_BARE_RENDER_LIB, library));
        }
        Append(Pdf("a.pdf", pdfText), StateTrue, pages);
        Append(Pdf("b.pdf"), StateTrue);
        Convert();
        if (bareLibrary) {
            QVERIFY(QFile::remove(library));
            QVERIFY(QFile::rename(library + ".away", library));
        }
        QCOMPARE(m_boxes.take(), QStringList{box});
        QCOMPARE(m_window.take(), messages);
        QCOMPARE(PdfFileList->at(1)->OutputDir(), QString());
    }

    // A file that fails is a failed row with the reason, and the run goes on with the next.
    void failedFileGoesOn_data() {
        QTest::addColumn<QByteArray>("pdfText");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("status");
        // "fail=28" makes the call fail with that errno, and the status shows the system's text
        // for it.
        QTest::newRow("renderer fails") << QByteArray("fail=28\n") << ""
                                        << ""
                                        << "No space left on device";
        // A failure that leaves errno alone still reads as a failure.
        QTest::newRow("renderer fails, errno 0") << QByteArray("fail=0\n") << ""
                                                 << ""
                                                 << "Input/output error";
        // First page 5 of a 3-page file fails before any call. The status names the asked range
        // with an en dash and the count; an empty last shows nothing after the dash.
        QTest::newRow("range behind the end") << QByteArray() << "5"
                                              << "9"
                                              << "pages 5\u20139 of a 3-page file";
        QTest::newRow("range starts behind the end") << QByteArray() << "4"
                                                     << ""
                                                     << "pages 4\u2013 of a 3-page file";
    }
    void failedFileGoesOn() {
        QFETCH(QByteArray, pdfText);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, status);
        // An empty first keeps the whole-document default from init().
        if (!first.isEmpty()) {
            m_job.request.wholeDocument = false;
            m_job.request.firstPage = first.toInt();
            m_job.request.lastPage = last.isEmpty() ? 0 : last.toInt();
        }
        TPdffile* a = Append(Pdf("a.pdf", pdfText), StateTrue, "3");
        TPdffile* b = Append(Pdf("b.pdf"), StateTrue, "9");
        Convert();
        QCOMPARE(m_boxes.take(), QStringList());
        // A failed file still reports 0, 95 and 100, b follows, and no box is shown.
        QCOMPARE(m_window.take(), Progress(0, {0, 95, 100}) + Progress(1, {0, 95, 100})
                                      << EndConvert);
        QCOMPARE(a->StatusText(), status);
        QVERIFY(a->Failed());
        QCOMPARE(a->OutputDir(), QString());
        // No empty folder is left for a file that gave no image.
        QVERIFY(!QFileInfo::exists(Out("/a")));
        QVERIFY(!b->Failed());
        QCOMPARE(b->OutputDir(), Out("/b"));
    }

    // The reason is the failing call's: an output folder that cannot be written says so.
    void unwritableFolderSaysWhy() {
        // Root ignores the folder's mode bits, so creating the per-file folder would not fail.
        if (geteuid() == 0)
            QSKIP("root writes into any folder");
        QVERIFY(QDir().mkpath(Out()));
        // Read and enter only, so making the per-file folder inside fails.
        QVERIFY(QFile::setPermissions(Out(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        TPdffile* a = Append(Pdf("a.pdf"), StateTrue, "3");
        Convert();
        // Write permission is given back so cleanup() can remove the folder.
        QFile::setPermissions(Out(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
        QCOMPARE(a->StatusText(), QStringLiteral("Permission denied"));
    }

    // Two PDFs of one name keep their images apart, within one run; a planted link is refused.
    void outputFolders() {
        // Three PDFs named report from different folders get report, report (2) and report (3) in
        // list order. A link already at out/linked makes linked.pdf fail rather than write through
        // it, so elsewhere stays empty.
        QVERIFY(QDir().mkpath(Out()));
        const QString elsewhere = m_dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, Out("/linked")));
        TPdffile* a = Append(Pdf("A/report.pdf"), StateTrue, "1");
        TPdffile* b = Append(Pdf("B/report.pdf"), StateTrue, "3");
        TPdffile* c = Append(Pdf("C/report.pdf"), StateTrue, "3");
        TPdffile* linked = Append(Pdf("linked.pdf"), StateTrue, "3");
        Convert();
        QCOMPARE(a->OutputDir(), Out("/report"));
        QCOMPARE(b->OutputDir(), Out("/report (2)"));
        QCOMPARE(c->OutputDir(), Out("/report (3)"));
        QCOMPARE(b->StatusText(), QStringLiteral("report"));
        QVERIFY(QFileInfo::exists(Out("/report (2)/report.jpg.args")));
        QVERIFY(linked->Failed());
        QVERIFY(linked->StatusText().contains("symbolic link"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
        // A second run reuses what stands on disk, in the same order.
        PdfFileList->at(0)->setConversionResult({}, {}, {}, false);
        Convert();
        QCOMPARE(b->OutputDir(), Out("/report (2)"));
    }

    // Without the library the package is asked for, and the program ends.
    // Three files at a time: every file is converted or fails as one by one, same-named files
    // get the folders they get one by one, and the run ends once.
    void sideBySide() {
        // Positions 0 and 1 share the name x, 2 fails with errno 22, 3 is protected and reports
        // nothing, 4 to 9 convert, and 10 is the third x. With three files at a time, the x
        // folders still go by position.
        Append(Pdf("a/x.pdf"), StateTrue);
        Append(Pdf("b/x.pdf"), StateTrue);
        Append(Pdf("bad.pdf", "fail=22\n"), StateTrue);
        Append(Pdf("skipped.pdf"), StateProtected);
        for (int i = 0; i < 6; ++i)
            Append(Pdf(QString("f%1.pdf").arg(i)), StateUnprotected);
        Append(Pdf("c/x.pdf"), StateTrue);
        SideBySideEvents events;
        m_job.jobs = 3;
        TProcThread worker(ModeConvert, events);
        Start(worker);
        worker.WaitFor();
        // Every convertible position except 2 is converted, position 3 is absent, and "run ended"
        // comes exactly once.
        QStringList expected = {"failed 2 errno 22", "run ended"};
        for (int position : {0, 1, 4, 5, 6, 7, 8, 9, 10})
            expected << QString("converted %1").arg(position);
        expected.sort();
        QCOMPARE(events.sorted(), expected);
        QCOMPARE(PdfFileList->at(0)->OutputDir(), Out("/x"));
        QCOMPARE(PdfFileList->at(1)->OutputDir(), Out("/x (2)"));
        QCOMPARE(PdfFileList->at(10)->OutputDir(), Out("/x (3)"));
        QVERIFY(!QFileInfo::exists(Out("/bad")));
        QVERIFY(!QFileInfo::exists(Out("/skipped")));
    }

    // An error on one of the threads ends the pass as it does one by one, once the files in
    // hand are done.
    void sideBySideError() {
        // f1 carries the bad count "15O". With two threads, exactly one error is reported and the
        // run never reports its end.
        for (int i = 0; i < 4; ++i)
            Append(Pdf(QString("f%1.pdf").arg(i)), StateTrue, i == 1 ? "15O" : "3");
        SideBySideEvents events;
        m_job.jobs = 2;
        TProcThread worker(ModeConvert, events);
        Start(worker);
        worker.WaitFor();
        const QStringList all = events.sorted();
        QCOMPARE(all.filter("error: ").size(), 1);
        QVERIFY2(all.filter("error: ").first().contains("'15O' is not a valid integer value"),
                 qPrintable(all.join('|')));
        QVERIFY(!all.contains("run ended"));
    }

    void libraryMissing() {
        const QString library = LibraryDir + RenderLibraryName.get();
        // Without the file the pass asks for extraction (WM_CREATETEMPLIB), waits up to the limit,
        // then shows code 1 and ends the program. The rename back comes before the checks, so a
        // failing check cannot leave the library away.
        QVERIFY(QFile::rename(library, library + ".away"));
        Append(Pdf("a.pdf"), StateTrue);
        Convert();
        QVERIFY(QFile::rename(library + ".away", library));
        QCOMPARE(m_boxes.take(), QStringList{NoLibrary.arg(1)});
        QCOMPARE(m_window.take(), QList<Message>({{WM_CREATETEMPLIB, 0, 0}, TermApp}));
    }

    // The files come back while the pass waits for the extraction it asked for.
    void libraryArrivesLate() {
        // A longer limit, so a rename 300 ms later lands inside the wait; the short limit is
        // restored afterwards for the tests that follow.
        SetExtractionWaitLimit(20000);
        const QString library = LibraryDir + RenderLibraryName.get();
        QVERIFY(QFile::rename(library, library + ".away"));
        Append(Pdf("a.pdf"), StateTrue);
        std::thread extraction([library] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QFile::rename(library + ".away", library);
        });
        Convert();
        extraction.join();
        SetExtractionWaitLimit(300);
        QCOMPARE(m_boxes.take(), QStringList());
        // The extraction request comes first, then the file converts as usual.
        const QList<Message> expected = QList<Message>{{WM_CREATETEMPLIB, 0, 0}} +
                                        Progress(0, {0, 95, 100}) + QList<Message>{EndConvert};
        QCOMPARE(m_window.take(), expected);
    }
};

// Runs the test slots without a GUI application; the moc output for ConvertTest follows.
QTEST_GUILESS_MAIN(ConvertTest)
#include "tst_convertpass.moc"
