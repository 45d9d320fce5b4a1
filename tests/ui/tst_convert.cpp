// Conversion from the main window, end to end: the real information tool, the real rendering
// package unpacked into the working folder, real PDFs; Start, Stop, the finished window, the
// progress bar over the Status cell, and closing in the middle of a long file.

#include "fixtures.h"

#include "engine/procthread.h"
#include "ui/filelist.h"
#include "ui/infoform.h"
#include "ui/spinedit.h"
#include "ui/windowevents.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Answers the "Conversion finished!" window whenever it shows, with Open Folder or Close.
class FinishedWindowAnswer : public QObject {
public:
    // Each tick that finds the window visible counts one showing and clicks one button. The click
    // is what hides it, so a window that stayed up would be counted again on the next tick. Ticks
    // run only while the test lets events through, as WaitForIdle does.
    FinishedWindowAnswer(TInfoForm* form, bool openFolder) : m_form(form) {
        connect(&m_timer, &QTimer::timeout, this, [this, openFolder] {
            if (!m_form->isVisible())
                return;
            ++shown;
            (openFolder ? m_form->sBitBtn1 : m_form->sButton1)->click();
        });
        m_timer.start(30);
    }
    // Tests expect 1 after a finished run and 0 after a stopped one.
    int shown = 0;

private:
    // Not owned; the window must outlive this object, whose timer dereferences it on each tick.
    TInfoForm* m_form;
    QTimer m_timer;
};

// Sees the worker's messages to the main window before it does; can swallow WM_TERMAPP so the
// test's own loop is not told to end.
class MessageWatch : public QObject {
public:
    // Installed on the main window, so it sees each event sent or posted to that window before the
    // window's own handler does.
    explicit MessageWatch(QObject* window) { window->installEventFilter(this); }
    // Called with the packed lParam of every progress message; unset means progress is not
    // watched.
    std::function<void(qintptr lParam)> onProgress;
    bool termApp = false;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* e) override {
        // Returning true keeps WM_TERMAPP from the window, so it cannot end the test's loop; the
        // flag still records that it came.
        if (int(e->type()) == WM_TERMAPP) {
            termApp = true;
            return true;
        }
        // Progress messages are only looked at and passed on with false, so the window still draws
        // them. The cast takes every event of this type to be a platform::WindowMessage.
        if (int(e->type()) == WM_SETPROGRESSINLISTVIEW && onProgress)
            onProgress(static_cast<platform::WindowMessage*>(e)->lParam());
        return false;
    }
};

// Image files (no folders, no temporary names) below a folder, by relative path.
QStringList Images(const QString& folder) {
    // Hidden files are listed too, so a temporary dot-file left behind shows up in the result.
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // Sorted so comparisons do not depend on the order the file system returns.
    found.sort();
    return found;
}

// The format is chosen by its shown text. A text not in the list makes findText return -1, which
// leaves the combo with no selection.
void UseOutput(Windows& w, const QString& folder, const QString& format, const QString& dpi) {
    w.main->Options().sEdit1->setText(folder);
    w.main->Options().cmbFormat->setCurrentIndex(w.main->Options().cmbFormat->findText(format));
    w.main->Options().txtDpi->setText(dpi);
}

// A run is over once the start/stop button shows StartCaption again. On timeout this returns
// false, so the caller's QVERIFY fails instead of hanging.
bool WaitForIdle(Windows& w, int ms = 120000) {
    return QTest::qWaitFor([&] { return w.main->sBitBtn1->text() == StartCaption; }, ms);
}

} // namespace

// Each slot builds its own Windows fixture; only the PDFs made in initTestCase are shared by all
// of them.
class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void threeFiles_data();
    void threeFiles();
    void pageRanges_data();
    void pageRanges();
    void stopDuringSecondFile();
    void startRefused_data();
    void startRefused();
    void mistakesRefusedBeforeStart_data();
    void mistakesRefusedBeforeStart();
    void rowProgress();
    void failedFileGoesOn();
    void unlockedFileConverts();
    void closeDuringLongFile();

private:
    // Made once for the whole case; the tests copy or point at its files.
    std::unique_ptr<PdfFixtures> m_pdfs;
};

void TestConvert::initTestCase() {
    // Finished and info windows close during tests, so a last closed window must not queue a quit
    // for later event loops.
    QApplication::setQuitOnLastWindowClosed(false);
    m_pdfs = std::make_unique<PdfFixtures>();
    // Every test needs these PDFs, so the whole case stops if they could not be made.
    QVERIFY(m_pdfs->ok());
}

// One row per output format. The expected extension is the format name in lower case, e.g. TIFF
// gives "tiff".
void TestConvert::threeFiles_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("extension");
    for (const char* format : {"JPG", "BMP", "PNG", "GIF", "TIFF", "PCX", "TGA"})
        QTest::newRow(format) << format << QString::fromLatin1(format).toLower();
}

void TestConvert::threeFiles() {
    QFETCH(QString, format);
    QFETCH(QString, extension);
    Windows w;
    // A copy in a subfolder whose name has a space and a non-ASCII letter, to show such names
    // carry into the output folder and image names.
    const QString odd = m_pdfs->copy("three.pdf", "odd/blank ä.pdf");
    // Four files in list order: three pages, twelve pages, a damaged file that cannot convert, and
    // the odd copy of three.pdf.
    w.add({m_pdfs->pdf("three.pdf"), m_pdfs->pdf("twelve.pdf"), m_pdfs->pdf("damaged.pdf"), odd});
    const QString out = w.sandbox.path("out");
    // 36 DPI keeps the images small.
    UseOutput(w, out, format, "36");
    // Only the JPG row answers Open Folder, so recorder.opened is checked both filled and empty.
    const bool openFolder = format == "JPG";
    FinishedWindowAnswer answer(w.info.get(), openFolder);
    // Records every title change during both runs.
    QSignalSpy titles(w.main.get(), &QWidget::windowTitleChanged);

    w.main->sBitBtn1Click();
    // Start switches the button to StopCaption at once, and the output folder field and sBitBtn3
    // are locked until the run ends.
    QCOMPARE(w.main->sBitBtn1->text(), StopCaption);
    QVERIFY(!w.main->Options().sEdit1->isEnabled() && !w.main->sBitBtn3->isEnabled());
    QVERIFY(WaitForIdle(w));

    // Shown once, after the last file, even though one file failed.
    QCOMPARE(answer.shown, 1);
    QVERIFY(w.recorder.boxes.isEmpty());
    QStringList expected;
    // Page numbers are padded to the width of the page count: three pages give "three-1", twelve
    // give "twelve-01".
    for (int page = 1; page <= 3; ++page)
        expected << QStringLiteral("three/three-%1.%2").arg(page).arg(extension)
                 << QStringLiteral("blank ä/blank ä-%1.%2").arg(page).arg(extension);
    for (int page = 1; page <= 12; ++page)
        expected << QStringLiteral("twelve/twelve-%1.%2")
                        .arg(page, 2, 10, QLatin1Char('0'))
                        .arg(extension);
    expected.sort();
    QCOMPARE(Images(out), expected);
    // Each row's Status holds its output folder name on success and the reason on failure.
    QCOMPARE(w.column(ColumnStatus),
             QStringList({"three", "twelve", "File Format is not Valid.", "blank ä"}));
    QCOMPARE(PdfFileList->at(1)->OutputDir(), out + "/twelve");
    // -1: no row keeps a progress bar once the run is over.
    QCOMPARE(w.main->RowGauge(), -1);
    // The title told the file in hand of the three that convert, and is plain again.
    QStringList told;
    // Only the part before the first comma is kept. Dropping duplicates keeps each title's first
    // showing, so the list reads once per file in order. The damaged file is not counted, hence
    // "of 3".
    for (const QList<QVariant>& change : titles)
        told.append(change.at(0).toString().section(',', 0, 0));
    told.removeDuplicates();
    QCOMPARE(told, QStringList({"Pixolund - file 1 of 3", "Pixolund - file 2 of 3",
                                "Pixolund - file 3 of 3", "Pixolund"}));
    // Every control is back but the page boxes, as "All Pages" is chosen.
    QVERIFY(w.main->Options().radAll->isChecked());
    QVERIFY(w.main->Options().sEdit1->isEnabled() && w.main->Options().radRange->isEnabled() &&
            w.main->sBitBtn3->isEnabled() && w.main->sBitBtn4->isEnabled());
    QVERIFY(!w.main->Options().txtFirstPage->isEnabled() &&
            !w.main->Options().txtLastPage->isEnabled());
    QCOMPARE(w.recorder.opened, openFolder ? QStringList{out} : QStringList());

    // Starting again empties the Status cells before the run.
    w.main->sBitBtn1Click();
    // Read straight after the click, before the new run writes any result.
    QCOMPARE(w.cell(0, ColumnStatus), QString());
    // Waits for the second run so the fixture is not torn down while it works.
    QVERIFY(WaitForIdle(w));
}

// An empty first page means page 1 and an empty last page means the end. A last page past the
// count stops at 12, and names keep twelve's two-digit padding, e.g. "01".
void TestConvert::pageRanges_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("from 10") << "10"
                             << "" << QStringList({"10", "11", "12"});
    QTest::newRow("to 2") << ""
                          << "2" << QStringList({"01", "02"});
    QTest::newRow("5 to 6") << "5"
                            << "6" << QStringList({"05", "06"});
    QTest::newRow("beyond the end") << "11"
                                    << "40" << QStringList({"11", "12"});
}

void TestConvert::pageRanges() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QStringList, pages);
    Windows w;
    w.add({m_pdfs->pdf("twelve.pdf")});
    const QString out = w.sandbox.path("out");
    UseOutput(w, out, "PNG", "36");
    // Chooses the range, so the page boxes are used.
    w.main->Options().radRange->click();
    w.main->Options().txtFirstPage->setText(first);
    w.main->Options().txtLastPage->setText(last);
    FinishedWindowAnswer answer(w.info.get(), false);
    w.main->sBitBtn1Click();
    QVERIFY(WaitForIdle(w));
    QStringList expected;
    for (const QString& page : pages)
        expected << QStringLiteral("twelve/twelve-%1.png").arg(page);
    // Only pages inside the range are written.
    QCOMPARE(Images(out), expected);
    QVERIFY(w.recorder.boxes.isEmpty());
}

void TestConvert::stopDuringSecondFile() {
    Windows w;
    const QString slow = m_pdfs->eightWithHeavyFifth();
    w.add({m_pdfs->pdf("three.pdf"), slow, m_pdfs->pdf("twelve.pdf")});
    const QString out = w.sandbox.path("out");
    UseOutput(w, out, "PNG", "150");
    FinishedWindowAnswer answer(w.info.get(), false);
    MessageWatch watch(w.main.get());
    bool rendering = false;
    // PackProgress takes the row counted from 1, so (2, 95) is the second file. The value 95 is
    // the step that turns that row's Status into a gauge, as rowProgress shows.
    watch.onProgress = [&](qintptr lParam) {
        rendering = rendering || lParam == platform::PackProgress(2, 95);
    };
    w.main->sBitBtn1Click();
    // Stop once the second file's first four pages are written and the fifth holds it up.
    QTRY_VERIFY_WITH_TIMEOUT(rendering, 60000);
    // LatestProgress counts rows from 0, so row 1 is the same second file.
    QTRY_VERIFY_WITH_TIMEOUT(WindowEvents::LatestProgress(1).pagesDone >= 4, 60000);
    QElapsedTimer clock;
    clock.start();
    w.main->sBitBtn1Click();
    // After Stop, the button keeps StopCaption but stays disabled until the worker has wound down.
    QVERIFY(!w.main->sBitBtn1->isEnabled());
    QCOMPARE(w.main->sBitBtn1->text(), StopCaption);
    QVERIFY(WaitForIdle(w));
    // Must be idle within 2 s, although a page was still being drawn.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answer.shown, 0);
    QVERIFY(w.main->sBitBtn1->isEnabled());

    // The complete images stay, the page in hand leaves nothing, the third file is untouched.
    const QStringList images = Images(out);
    for (const char* name :
         {"three/three-1.png", "three/three-2.png", "three/three-3.png", "eight/eight-1.png",
          "eight/eight-2.png", "eight/eight-3.png", "eight/eight-4.png"})
        QVERIFY2(images.contains(name), name);
    QVERIFY(!images.contains("eight/eight-5.png"));
    // A "/." in a path means a file or folder starting with a dot; none may be left anywhere below
    // the output folder.
    for (const QString& image : images)
        QVERIFY2(!image.contains("/."), qPrintable(image));
    // The third file was never started, so it has no folder at all.
    QVERIFY(!QFileInfo::exists(out + "/twelve"));
    const QStringList status = w.column(ColumnStatus);
    QCOMPARE(status.value(0), QStringLiteral("three"));
    const int eightImages = int(images.filter("eight/").size());
    // Four to eight pages, since more pages can finish between the progress check and the Stop
    // click.
    QVERIFY2(
        QRegularExpression("^Stopped after [4-8] of 8 pages$").match(status.value(1)).hasMatch(),
        qPrintable(status.value(1)));
    // "Stopped after " is 14 characters, so offset 14 is the count's digit. The status may not
    // claim more pages than images on disk.
    QVERIFY(status.value(1).mid(14, 1).toInt() <= eightImages);
    QCOMPARE(status.value(2), QString());
}

// A folder with '@' carries a resolution after it, which the test splits off. An empty box means
// Start is refused with no message.
void TestConvert::startRefused_data() {
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("box");
    QTest::newRow("empty list") << QStringList() << "out"
                                << "Please add files before converting.";
    QTest::newRow("relative folder") << QStringList{StateTrue} << "relative/out"
                                     << "Invalid directory!";
    QTest::newRow("missing parent") << QStringList{StateTrue} << "/no/such/parent/out"
                                    << "Invalid directory!";
    // Neither row is in the convertible state, so there is nothing to start.
    QTest::newRow("nothing convertible") << QStringList{StateFalse, StateProtected} << "out"
                                         << "";
    QTest::newRow("resolution 0") << QStringList{StateTrue} << "out@0"
                                  << "The resolution must be a whole number from 1 to 9600 DPI.";
    QTest::newRow("resolution 9601") << QStringList{StateTrue} << "out@9601"
                                     << "The resolution must be a whole number from 1 to 9600 DPI.";
}

void TestConvert::startRefused() {
    QFETCH(QStringList, states);
    QFETCH(QString, folder);
    QFETCH(QString, box);
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    // The "empty list" row leaves the list empty.
    if (!states.isEmpty())
        w.listed(states);
    w.main->CloseBalloonTip();
    // E.g. "out@9601" gives 9601 as the DPI and "out" as the folder.
    if (folder.contains('@')) { // "folder@resolution"
        w.main->Options().txtDpi->setText(folder.section('@', 1));
        folder = folder.section('@', 0, 0);
    }
    w.main->Options().sEdit1->setText(
        folder.startsWith("/") || folder.contains("relative") ? folder : w.sandbox.path(folder));
    w.main->sBitBtn1Click();
    QCOMPARE(w.recorder.texts(), box.isEmpty() ? QStringList() : QStringList{box});
    QCOMPARE(w.main->sBitBtn1->text(), StartCaption);
    QVERIFY(w.main->Options().sEdit1->isEnabled());
    // Each refusal moves focus to where the change belongs: sBitBtn2 for the empty list, the DPI
    // box for the resolution, the folder field for the folder. QTRY waits, since focus moves
    // through events.
    if (box.startsWith("Please")) {
        QCOMPARE(w.recorder.boxes.first().kind, platform::BoxKind::Information);
        QTRY_COMPARE(QApplication::focusWidget(), w.main->sBitBtn2);
    } else if (box.startsWith("The resolution")) {
        QCOMPARE(w.recorder.boxes.first().kind, platform::BoxKind::Error);
        QTRY_COMPARE(QApplication::focusWidget(), w.main->Options().txtDpi);
    } else if (!box.isEmpty()) {
        QCOMPARE(w.recorder.boxes.first().kind, platform::BoxKind::Error);
        QTRY_COMPARE(QApplication::focusWidget(), w.main->Options().sEdit1);
    } else {
        // No run and no message; Remove and Clear wait for the next click in the list.
        QVERIFY(!w.main->sBitBtn3->isEnabled() && !w.main->sBitBtn4->isEnabled());
        QVERIFY(w.main->sBitBtn1->isEnabled());
        // A click on row 0 enables sBitBtn3 and sBitBtn4 again.
        QTest::mouseClick(w.main->ListView1->viewport(), Qt::LeftButton, {},
                          w.centre(0, ColumnSize));
        QVERIFY(w.main->sBitBtn3->isEnabled() && w.main->sBitBtn4->isEnabled());
    }
}

// focus holds the objectName of the widget that must have focus after the refusal; an empty box
// means the run starts.
void TestConvert::mistakesRefusedBeforeStart_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("first"); // empty: All Pages
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("box"); // empty: the run starts
    QTest::addColumn<QString>("focus");
    const QString quality = "The JPEG quality must be a whole number from 1 to 100.";
    const QString pages =
        "The page range must be whole page numbers from 1, the first not after the last.";
    QTest::newRow("quality -") << "JPG"
                               << "-"
                               << ""
                               << "" << quality << "txtQuality";
    QTest::newRow("quality 0") << "JPG"
                               << "0"
                               << ""
                               << "" << quality << "txtQuality";
    QTest::newRow("quality 101") << "JPG"
                                 << "101"
                                 << ""
                                 << "" << quality << "txtQuality";
    QTest::newRow("first page 0") << "PNG"
                                  << "75"
                                  << "0"
                                  << "" << pages << "txtFirstPage";
    QTest::newRow("first page text") << "PNG"
                                     << "75"
                                     << "abc"
                                     << "" << pages << "txtFirstPage";
    QTest::newRow("last before first") << "PNG"
                                       << "75"
                                       << "5"
                                       << "3" << pages << "txtLastPage";
    QTest::newRow("last page text") << "PNG"
                                    << "75"
                                    << ""
                                    << "x" << pages << "txtLastPage";
    // Hidden for other formats: it takes its last value and the run starts.
    QTest::newRow("quality - with PNG") << "PNG"
                                        << "-"
                                        << ""
                                        << ""
                                        << ""
                                        << "";
}

// A mistake in the options is refused before Start touches anything: the earlier results'
// links stay, the focus goes to the box.
void TestConvert::mistakesRefusedBeforeStart() {
    QFETCH(QString, format);
    QFETCH(QString, quality);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, box);
    QFETCH(QString, focus);
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    w.add({m_pdfs->pdf("three.pdf")});
    w.main->CloseBalloonTip();
    // Only the active window's widgets take focus, so the window is made active for the focus
    // checks.
    QApplication::setActiveWindow(w.main.get());
    UseOutput(w, w.sandbox.path("out"), format, "36");
    // Gives row 0 an earlier result at /earlier/three, which a refused Start must leave as it is.
    PdfFileList->at(0)->setConversionResult("/earlier/three", "three", "three", false);
    w.main->Options().txtQuality->setText(quality);
    // The page boxes are used only when a row gives a range.
    if (!first.isEmpty() || !last.isEmpty()) {
        w.main->Options().radRange->click();
        w.main->Options().txtFirstPage->setText(first);
        w.main->Options().txtLastPage->setText(last);
    }
    FinishedWindowAnswer answer(w.info.get(), false);
    w.main->sBitBtn1Click();
    if (box.isEmpty()) {
        QCOMPARE(w.main->sBitBtn1->text(), StopCaption);
        QVERIFY(WaitForIdle(w));
        // After the run the box reads 75, not the '-' typed before it.
        QCOMPARE(w.main->Options().txtQuality->text(), QStringLiteral("75"));
        QCOMPARE(w.recorder.texts(), QStringList());
        return;
    }
    QCOMPARE(w.recorder.texts(), QStringList{box});
    QCOMPARE(w.main->sBitBtn1->text(), StartCaption);
    // Focus is set once the message box has been handled through events, so it is polled.
    QTRY_VERIFY(QApplication::focusWidget() != nullptr);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QCOMPARE(PdfFileList->at(0)->OutputDir(), QStringLiteral("/earlier/three"));
}

void TestConvert::rowProgress() {
    Windows w;
    w.listed({StateTrue, StateTrue});
    PdfFileList->at(1)->setProbeResult("10", StateTrue, "");
    const QString out = w.sandbox.path("out");
    // Sends a progress message straight to the window's handler, without a worker. The row is
    // counted from 1 in the message, so list row 1 goes as PackProgress(2, percent).
    const auto message = [&](int row, int percent) {
        w.main->setProgressInListView(platform::WindowMessage(
            WM_SETPROGRESSINLISTVIEW, 0, platform::PackProgress(row + 1, percent)));
    };
    // The gauge value is stored in GaugeRole of row 1's Status item; it is invalid when no gauge
    // is drawn.
    const auto gauge = [&] { return w.main->ListView1->item(1, ColumnStatus)->data(GaugeRole); };
    const auto pages = [](int done, int inRange, int band) {
        WindowEvents::Instance().PagesDone(1, PageProgress{done, inRange, band});
    };
    RenderFinished = false;
    // 0 puts the text "Processing..." in the cell.
    message(1, 0);
    QCOMPARE(w.cell(1, ColumnStatus), QStringLiteral("Processing..."));
    // 95 swaps the text for a gauge at 0 and makes row 1 the gauge row.
    message(1, 95);
    QCOMPARE(w.main->RowGauge(), 1);
    QCOMPARE(w.cell(1, ColumnStatus), QString());
    QCOMPARE(gauge().toInt(), 0);
    // Pages written of the range, and the drawn share of a page in bands: 2 of 10 give 19, half
    // a page more 24, the third page 29. Progress of another row is not this row's.
    pages(2, 10, 0);
    // Page reports reach the cell through queued events, hence QTRY.
    QTRY_COMPARE(gauge().toInt(), 19);
    pages(2, 10, 500);
    QTRY_COMPARE(gauge().toInt(), 24);
    // A report for row 0, then a 400 ms wait, so a misrouted update would have time to show before
    // row 1 is read.
    WindowEvents::Instance().PagesDone(0, PageProgress{9, 10, 0});
    QTest::qWait(400);
    QCOMPARE(gauge().toInt(), 24);
    pages(3, 10, 0);
    QTRY_COMPARE(gauge().toInt(), 29);
    // A screen reader reads the painted bar as text.
    const auto spoken = [&] {
        return w.main->ListView1->item(1, ColumnStatus)->data(Qt::AccessibleTextRole);
    };
    QCOMPARE(spoken().toString(), QStringLiteral("Converting, 29%"));
    RenderFinished = true;
    PdfFileList->at(1)->setStatusText("1");
    // With RenderFinished set, 100 removes the gauge and its spoken text and shows the status text
    // "1".
    message(1, 100);
    QCOMPARE(w.main->RowGauge(), -1);
    QVERIFY(!gauge().isValid());
    QVERIFY(!spoken().isValid());
    QCOMPARE(w.cell(1, ColumnStatus), QStringLiteral("1"));

    // Rows that do not exist, or no rows at all, are ignored.
    message(7, 0);
    // sBitBtn4Click empties the list, so row 0 no longer exists either.
    w.main->sBitBtn4Click();
    message(0, 95);
    // Neither message started a gauge.
    QCOMPARE(w.main->RowGauge(), -1);
}

void TestConvert::failedFileGoesOn() {
    Windows w;
    // Copied, then deleted once listed, so it is in the list but missing when its turn comes.
    const QString doomed = m_pdfs->copy("three.pdf", "doomed/vanished.pdf");
    const QString c = m_pdfs->copy("twelve.pdf", "doomed/c.pdf");
    w.add({m_pdfs->pdf("three.pdf"), doomed, c});
    QVERIFY(QFile::remove(doomed));
    const QString out = w.sandbox.path("out");
    UseOutput(w, out, "PNG", "36");
    FinishedWindowAnswer answer(w.info.get(), false);
    MessageWatch watch(w.main.get());
    w.main->sBitBtn1Click();
    QVERIFY(WaitForIdle(w));
    // One missing file does not end the application.
    QVERIFY(!watch.termApp);
    QCOMPARE(w.recorder.texts(), QStringList());
    QCOMPARE(answer.shown, 1);
    QVERIFY(w.info->FailedLabel->isVisibleTo(w.info.get()));
    QCOMPARE(w.info->FailedLabel->text(), QStringLiteral("1 file failed."));
    // 15 pages: 3 from three.pdf and 12 from c.pdf; the failed file's pages are not counted.
    QCOMPARE(w.info->SummaryLabel->text(),
             QStringLiteral("2 files (15 pages) converted into ") + out);
    QCOMPARE(w.info->FailuresLabel->text(),
             QStringLiteral("vanished.pdf: No such file or directory"));
    QCOMPARE(w.column(ColumnStatus), QStringList({"three", "No such file or directory", "c"}));
    QVERIFY(PdfFileList->at(1)->Failed());
    // The file after the failure still gives all 12 images.
    QCOMPARE(Images(out + "/c").size(), 12);
    QVERIFY(!QFileInfo::exists(out + "/vanished"));
}

void TestConvert::unlockedFileConverts() {
    Windows w;
    w.add({m_pdfs->pdf("aes-256.pdf")});
    // Listed as protected before it is unlocked.
    QCOMPARE(w.states(), QStringList{StateProtected});
    // What the unlock window leaves behind.
    PdfFileList->at(0)->setPassword("secret");
    PdfFileList->at(0)->setProbeResult("3", StateUnprotected, "");
    const QString out = w.sandbox.path("out");
    UseOutput(w, out, "JPG", "36");
    FinishedWindowAnswer answer(w.info.get(), false);
    w.main->sBitBtn1Click();
    QVERIFY(WaitForIdle(w));
    // All three pages come out, which takes the password set on the entry.
    QCOMPARE(Images(out), QStringList({"aes-256/aes-256-1.jpg", "aes-256/aes-256-2.jpg",
                                       "aes-256/aes-256-3.jpg"}));
}

void TestConvert::closeDuringLongFile() {
    // On the heap so it can be destroyed before a second Windows is built below.
    auto w = std::make_unique<Windows>();
    const QString endless = m_pdfs->heavy(6);
    w->add({m_pdfs->pdf("three.pdf"), endless, m_pdfs->pdf("twelve.pdf")});
    const QString out = w->sandbox.path("out");
    UseOutput(*w, out, "TIFF", "150");
    // With chkEachpage off, each file becomes one TIFF, e.g. three/three.tiff, not one image per
    // page.
    w->main->Options().chkEachpage->setChecked(false);
    MessageWatch watch(w->main.get());
    bool rendering = false;
    // Becomes true once the second file has reached the rendering step.
    watch.onProgress = [&](qintptr lParam) {
        if (lParam == platform::PackProgress(2, 95))
            rendering = true;
    };
    w->main->sBitBtn1Click();
    QTRY_VERIFY_WITH_TIMEOUT(rendering, 60000);
    QTest::qWait(500); // the call is well under way

    // The close question will be answered Yes.
    w->recorder.answer = platform::BoxAnswer::Yes;
    QElapsedTimer clock;
    clock.start();
    // close returns true because the question was answered Yes.
    QVERIFY(w->main->close());
    QCOMPARE(w->recorder.texts(), QStringList{"Are you sure you want to stop processing?"});
    w->main->FormDestroy(); // what destroying the window does: waits for the worker
    const qint64 took = clock.elapsed();
    // The worker must be gone within 5 s, though the long file was still being drawn.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    // No processing thread is still at work.
    QVERIFY(!TProcThread::AnyAtWork());
    // No partial file and nothing under a final name for the abandoned file.
    QCOMPARE(Images(out), QStringList{"three/three.tiff"});
    // The abandoned file's folder may exist, but it must be empty.
    QVERIFY(QDir(out + "/heavy6").isEmpty());
    // The first fixture is destroyed before a second one is made.
    w.reset();

    // A new start works at once.
    Windows again;
    again.add({m_pdfs->pdf("three.pdf")});
    // Probing works again on a fresh window: three.pdf is listed as StateTrue.
    QCOMPARE(again.states(), QStringList{StateTrue});
}

QTEST_MAIN(TestConvert)
#include "tst_convert.moc"
