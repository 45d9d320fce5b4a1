// The file list: adding files with the real information tool on real PDFs, the probe window,
// the rows with their pictures and colours, the balloon tip, hover hints, Remove and Clear.

#include "fixtures.h"
#include "testsupport.h"

#include "engine/passes.h"
#include "engine/pdffile.h"
#include "platform/messages.h"
#include "platform/winmsg.h"
#include "ui/balloontip.h"
#include "ui/filelist.h"
#include "ui/filesize.h"
#include "ui/loadfileform.h"
#include "ui/mainform.h"
#include "ui/openfiles.h"
#include "ui/passwordinputform.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include <memory>

// Qt Test case class: each private slot runs as one test, and a slot ending in _data supplies the
// rows that the slot of the same name runs once per row.
class TestFileList : public QObject {
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void addProbesAndLists();
    void refusedChoices();
    void probeProgress();
    void hangingToolIsCutOff();
    void probeErrorClosesWindow();
    void removeAndClear();
    void balloonCloses_data();
    void balloonCloses();
    void hoverAndStatusLink();
    void markupNamesShowAsTyped();
    void toolbarTakesFocus();
};

void TestFileList::sizeText_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "C"
                          << "0 bytes";
    QTest::newRow("one") << qint64(1) << "C"
                         << "1 byte";
    QTest::newRow("1023") << qint64(1023) << "C"
                          << "1023 bytes";
    QTest::newRow("1024") << qint64(1024) << "C"
                          << "1.00 KB ";
    QTest::newRow("1536") << qint64(1536) << "C"
                          << "1.50 KB ";
    QTest::newRow("1536 comma") << qint64(1536) << "de_DE"
                                << "1,50 KB ";
    QTest::newRow("just under 1 MB") << qint64(1048575) << "en_US"
                                     << "1024.00 KB ";
    QTest::newRow("1 MB") << qint64(1048576) << "C"
                          << "1.00 MB ";
    QTest::newRow("1 GB") << qint64(1073741824) << "C"
                          << "1.00 GB ";
    QTest::newRow("5 TB in GB") << qint64(5) * 1099511627776 << "en_US"
                                << "5120.00 GB ";
    QTest::newRow("not found") << qint64(-1) << "C"
                               << "";
}

void TestFileList::sizeText() {
    QFETCH(qint64, size);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // The default locale decides the decimal sign, so "de_DE" turns 1.50 into 1,50.
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(FormatFileSize(size), text);
    // Puts the C locale back so that later rows and tests format numbers as C does.
    QLocale::setDefault(QLocale::c());
}

// One choice mixing a good file, a protected one, a damaged one, a non-PDF, an oddly named copy
// and a second good file, probed by the real information tool.
void TestFileList::addProbesAndLists() {
    PdfFixtures pdfs;
    QVERIFY(pdfs.ok());
    Windows w;
    // The copy lies in a subfolder whose name holds a blank, and its own name holds a blank, an
    // umlaut and double quotes; only the last path part shows in the name column.
    const QString odd = pdfs.copy("three.pdf", "odd names/blank ä \"q\".pdf");
    const QStringList chosen = {pdfs.pdf("three.pdf"),
                                pdfs.pdf("aes-256.pdf"),
                                pdfs.pdf("damaged.pdf"),
                                pdfs.pdf("not-a-pdf.pdf"),
                                odd,
                                pdfs.pdf("twelve.pdf")};
    w.add(chosen);

    // Files that fail the probe raise no message box; their trouble appears in the Status column
    // and in the row state instead.
    QVERIFY(w.recorder.boxes.isEmpty());
    QVERIFY(!w.probe->isVisible());
    QCOMPARE(w.column(ColumnFileName),
             QStringList({"three.pdf", "aes-256.pdf", "damaged.pdf", "not-a-pdf.pdf",
                          "blank ä \"q\".pdf", "twelve.pdf"}));
    // Only files that opened get a page count; protected and invalid rows leave it empty.
    QCOMPARE(w.column(ColumnPages), QStringList({"3", "", "", "", "3", "12"}));
    QCOMPARE(w.column(ColumnStatus),
             QStringList({"", "The file is password protected.", "File Format is not Valid.",
                          "File Format is not Valid.", "", ""}));
    QCOMPARE(w.states(), QStringList({StateTrue, StateProtected, StateFalse, StateFalse, StateTrue,
                                      StateTrue}));
    QCOMPARE(w.cell(0, ColumnSize), FormatFileSize(QFileInfo(chosen[0]).size()));
    // After the pass every entry is marked as listed, so a later pass does not list it again.
    for (int i = 0; i < PdfFileList->count(); ++i)
        QVERIFY(PdfFileList->at(i)->Listed());
    // The probe window went to 100 % and named a file on the way.
    QCOMPARE(w.probe->percent->value(), 100);
    // The caption reads done/total, here all six of six.
    QCOMPARE(w.probe->windowTitle(), QStringLiteral("6/6"));

    // The balloon points at the first protected row.
    TBalloonTip* tip = w.main->balloonTip();
    QVERIFY(tip != nullptr);
    QCOMPARE(tip->title(), QStringLiteral("Information"));
    QCOMPARE(tip->text(), QStringLiteral("The file is password protected, click to enter the "
                                         "password and unlock it."));
    QTableWidget* list = w.main->ListView1;
    // The stem sits 15 to the right of and 20 below the top-left corner of row 1, the first
    // protected row (aes-256.pdf). Subtracting that offset and mapping into viewport coordinates
    // must land on that cell's corner.
    const QPoint corner = list->mapFromGlobal(tip->stemPoint()) - QPoint(15, 20);
    QCOMPARE(list->viewport()->mapFrom(list, corner),
             list->visualRect(list->model()->index(1, 0)).topLeft());

    // A second pass lists only its own file; the balloon still points at the earlier protected
    // file.
    w.add({pdfs.pdf("aes-128.pdf")});
    // The six earlier rows stay and the new pass adds only its own row.
    QCOMPARE(list->rowCount(), 7);
    QCOMPARE(w.cell(6, ColumnFileName), QStringLiteral("aes-128.pdf"));
    QVERIFY(w.main->balloonTip() != nullptr);
    // Row 6 is protected too, but the balloon keeps pointing at row 1.
    QCOMPARE(list->viewport()->mapFrom(
                 list, list->mapFromGlobal(w.main->balloonTip()->stemPoint()) - QPoint(15, 20)),
             list->visualRect(list->model()->index(1, 0)).topLeft());
}

// Accepted here are ".pdf" and ".PDF"; ".txt" and the mixed-case ".Pdf" are refused.
void TestFileList::refusedChoices() {
    PdfFixtures pdfs;
    QVERIFY(pdfs.ok());
    Windows w;
    QStringList chosen;
    for (const char* name : {"a.pdf", "b.txt", "c.PDF", "d.Pdf"})
        chosen << pdfs.copy("three.pdf", QStringLiteral("choice/") + name);
    w.add(chosen);
    // All refusals of one choice go into a single box, one line each in choice order, joined by
    // "\r".
    QCOMPARE(w.recorder.texts(),
             QStringList{"b.txt is not a valid PDF file.\rd.Pdf is not a valid PDF file."});
    QCOMPARE(w.recorder.boxes.first().kind, platform::BoxKind::Information);
    QCOMPARE(w.column(ColumnFileName), QStringList({"a.pdf", "c.PDF"}));

    // Already listed, repeated within one choice, same name elsewhere, other letter case,
    // a name whose extension is not the last one.
    w.recorder.boxes.clear();
    const QString elsewhere = pdfs.copy("three.pdf", "other/a.pdf");
    const QString upper = pdfs.copy("three.pdf", "CHOICE/a.pdf");
    const QString bak = pdfs.copy("three.pdf", "choice/report.pdf.bak");
    // chosen[0] is refused as already listed. The first "elsewhere" is taken, since only the
    // folder differs, but its repeat in the same choice is refused. "CHOICE/a.pdf" is taken
    // because paths differ by letter case. "report.pdf.bak" is refused because only the last
    // extension counts, which leaves four entries.
    w.add({chosen[0], elsewhere, elsewhere, upper, bak});
    QCOMPARE(w.recorder.texts(), QStringList{"a.pdf is already in the list.\ra.pdf is already in "
                                             "the list.\rreport.pdf.bak is not a valid PDF file."});
    QCOMPARE(w.column(ColumnFileName), QStringList({"a.pdf", "c.PDF", "a.pdf", "a.pdf"}));

    // Everything refused: the box is the only effect. Cancelling changes nothing at all.
    w.recorder.boxes.clear();
    w.add({chosen[1]});
    QCOMPARE(w.recorder.texts(), QStringList{"b.txt is not a valid PDF file."});
    // A choice in which every file is refused adds no entry.
    QCOMPARE(PdfFileList->count(), 4);
    w.recorder.boxes.clear();
    // An empty choice stands for a cancelled dialog: no box and no change.
    w.add({});
    QVERIFY(w.recorder.boxes.isEmpty());
    QCOMPARE(PdfFileList->count(), 4);
}

// Drives the progress handler directly with messages instead of running the tool.
void TestFileList::probeProgress() {
    Windows w;
    // The total is the three unlisted entries, so the caption counts to 3 although the list holds
    // 4.
    w.listed({StateTrue}); // one listed entry does not count towards the total
    for (int i = 0; i < 3; ++i)
        PdfFileList->append(std::make_unique<TPdffile>(QStringLiteral("/in/new%1.pdf").arg(i),
                                                       QStringLiteral("new%1.pdf").arg(i), "", "",
                                                       "", false));
    const struct {
        int done;
        const char* caption;
        int bar;
    } steps[] = {{1, "1/3", 33}, {2, "2/3", 67}, {3, "3/3", 100}};
    for (const auto& step : steps) {
        // Each message carries the done count as its first parameter. The bar shows the rounded
        // share of the total: 1/3 → 33, 2/3 → 67, 3/3 → 100.
        w.main->setProgress(platform::WindowMessage(WM_SETPROGRESS, step.done,
                                                    platform::PackProgress(step.done, 100)));
        QCOMPARE(w.probe->windowTitle(), QString::fromLatin1(step.caption));
        QCOMPARE(w.probe->percent->value(), step.bar);
        // The label shows the full path (the first constructor argument) of the entry at index
        // done − 1, the one just probed.
        QCOMPARE(w.probe->fname->text(), QStringLiteral("/in/new%1.pdf").arg(step.done - 1));
    }
}

void TestFileList::hangingToolIsCutOff() {
    PdfFixtures pdfs;
    QVERIFY(pdfs.ok());
    // An information tool that never answers.
    const QString folder = pdfs.root() + "/hang";
    QDir().mkpath(folder);
    WriteAll(folder + "/pi", "#!/bin/sh\nexec sleep 600\n");
    // Owner read and execute are enough for the shell to run the script.
    QFile::setPermissions(folder + "/pi", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Putting the folder first on PATH makes this pi be found before any other.
    qputenv("PATH", QFile::encodeName(folder) + ':' + path);
    SetProbeTimeLimit(300);
    Windows w;
    QElapsedTimer clock;
    clock.start();
    w.add({pdfs.pdf("three.pdf"), pdfs.pdf("twelve.pdf")});
    const qint64 took = clock.elapsed();
    // The limit and PATH are restored before the checks, so a failing check cannot leave them
    // changed for later tests.
    SetProbeTimeLimit(120000);
    qputenv("PATH", path);
    QVERIFY2(took < 30000, qPrintable(QString::number(took)));
    QCOMPARE(w.states(), QStringList({StateFalse, StateFalse}));
    QCOMPARE(w.column(ColumnStatus),
             QStringList({"File Format is not Valid.", "File Format is not Valid."}));
}

void TestFileList::probeErrorClosesWindow() {
    PdfFixtures pdfs;
    QVERIFY(pdfs.ok());
    Windows w;
    w.add({pdfs.pdf("three.pdf")});
    // No information tool anywhere: the pass ends with its error box before probing a file.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // PATH then names only an empty folder, so no information tool can be found.
    qputenv("PATH", QFile::encodeName(empty.path()));
    w.add({pdfs.pdf("twelve.pdf"), pdfs.pdf("aes-256.pdf")});
    qputenv("PATH", path);
    QVERIFY(!w.probe->isVisible());
    // The pass stops with one error box, and the probe window is closed.
    QCOMPARE(w.recorder.texts(), QStringList{"Error: No such file or directory"});
    // The unprobed files are taken out again, so they can be added once the tool is back.
    QCOMPARE(w.column(ColumnFileName), QStringList{"three.pdf"});
    // The two unprobed files are dropped from both the rows and the file list.
    QCOMPARE(PdfFileList->count(), 1);
    // Because the failed entries were removed, adding twelve.pdf again is not refused as a
    // duplicate.
    w.add({pdfs.pdf("twelve.pdf")});
    QCOMPARE(w.column(ColumnFileName), QStringList({"three.pdf", "twelve.pdf"}));
}

// Three listed rows, the middle one protected, which also opens the balloon.
void TestFileList::removeAndClear() {
    Windows w;
    w.listed({StateTrue, StateProtected, StateTrue});
    QVERIFY(w.main->balloonTip() != nullptr);
    QTableWidget* list = w.main->ListView1;

    // With no selection the rows stay, but the click still closes the balloon.
    w.main->sBitBtn3Click(); // nothing selected
    QCOMPARE(list->rowCount(), 3);
    QVERIFY(w.main->balloonTip() == nullptr);

    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.main->sBitBtn3Click();
    // Rows 0 and 2 go together, leaving the entry named 1.pdf in both the table and the file list.
    QCOMPARE(w.column(ColumnFileName), QStringList{"1.pdf"});
    QCOMPARE(PdfFileList->count(), 1);
    QCOMPARE(PdfFileList->at(0)->FileName(), QStringLiteral("1.pdf"));
    // The button stays enabled while a row is left.
    QVERIFY(w.main->sBitBtn3->isEnabled());

    // Empties both the table and the file list; a second click on the empty list adds no message
    // box.
    w.main->sBitBtn4Click();
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(PdfFileList->count(), 0);
    w.main->sBitBtn4Click(); // on an empty list
    QCOMPARE(PdfFileList->count(), 0);
    QVERIFY(w.recorder.boxes.isEmpty());
}

// The six ways that must close the balloon; "replace" opens a new one instead.
void TestFileList::balloonCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("scroll bar") << "scroll";
    QTest::newRow("keyboard scrolling") << "keys";
    QTest::newRow("main window moves") << "move";
    QTest::newRow("mouse wheel") << "wheel";
    QTest::newRow("close button") << "close";
    QTest::newRow("new balloon") << "replace";
}

void TestFileList::balloonCloses() {
    QFETCH(QString, how);
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    // Forty rows make the list scroll, and row 1 being protected opens the balloon.
    QStringList states(40, StateTrue);
    states[1] = StateProtected;
    w.listed(states);
    // The QPointer turns null once the balloon is deleted, which the wait at the end relies on.
    QPointer<TBalloonTip> tip = w.main->balloonTip();
    QVERIFY(tip);
    QTableWidget* list = w.main->ListView1;
    if (how == "scroll") {
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (how == "keys") {
        list->setCurrentCell(0, 0);
        // Ctrl+End from the first cell moves to the last row, which scrolls the list.
        QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    } else if (how == "move") {
        w.main->move(w.main->pos() + QPoint(30, 10));
    } else if (how == "wheel") {
        // A wheel delta of −120 is one notch downward, sent straight to the viewport.
        QWheelEvent wheel(QPointF(10, 10), list->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
    } else if (how == "close") {
        QToolButton* close = tip->findChild<QToolButton*>("BalloonClose");
        QVERIFY(close);
        close->click();
    } else {
        // Opening another balloon deletes the old one; the new balloon's title is the application
        // name.
        w.main->AddBalloonTip("other", 1, "", QPoint(5, 5));
        QVERIFY(w.main->balloonTip() != nullptr);
        QCOMPARE(w.main->balloonTip()->title(), QApplication::applicationName());
    }
    QTRY_VERIFY(!tip);
    // After "replace" the window holds the new balloon, so only the other cases expect none.
    if (how != "replace")
        QVERIFY(w.main->balloonTip() == nullptr);
}

// Names that look like markup (a Linux name cannot hold "/", so "<b>x<b>.pdf") are shown as typed:
// in the probe window, the password window and the hover hint.
void TestFileList::markupNamesShowAsTyped() {
    PdfFixtures pdfs;
    QVERIFY(pdfs.ok());
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    const QString bold = pdfs.copy("three.pdf", "<b>x<b>.pdf");
    const QString broken = pdfs.copy("aes-256.pdf", "a<br>b.pdf");
    w.add({bold, broken});
    QCOMPARE(w.column(ColumnFileName), QStringList({"<b>x<b>.pdf", "a<br>b.pdf"}));
    // The probe label uses plain text, so tag-like names are not rendered; the last file shown is
    // the second one added.
    QCOMPARE(w.probe->fname->textFormat(), Qt::PlainText);
    QCOMPARE(w.probe->fname->text(), broken);

    w.main->CloseBalloonTip();
    QWidget* viewport = w.main->ListView1->viewport();
    QTest::mouseMove(viewport, w.centre(0, ColumnFileName));
    // The pointer is moved and the move handler is called with the same point, so the hint comes
    // from that cell.
    w.main->ListView1MouseMove(w.centre(0, ColumnFileName));
    QTRY_VERIFY(QToolTip::isVisible());
    QTextDocument shown;
    // Read back as HTML and turned into plain text, the hint must give the path exactly, so its
    // markup characters were escaped.
    shown.setHtml(QToolTip::text());
    QCOMPARE(shown.toPlainText(), bold);

    TPasswordInputForm password;
    // The password window's label uses plain text as well.
    QCOMPARE(password.sLabel1->textFormat(), Qt::PlainText);
}

void TestFileList::hoverAndStatusLink() {
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    w.listed({StateTrue, StateProtected, StateTrue});
    // Entry 2 is given an output folder, name and status text, as after a conversion.
    TPdffile* converted = PdfFileList->at(2);
    converted->setOutputDir("/out/2");
    converted->setOutputName("2");
    converted->setStatusText("2");
    w.main->CloseBalloonTip();
    QWidget* viewport = w.main->ListView1->viewport();

    const struct {
        int row;
        int column;
        const char* hint;
        bool hand;
    } cases[] = {
        {0, ColumnFileName, "/in/0.pdf", false},
        {0, ColumnSize, "", false},
        {0, ColumnStatus, "", false},
        {1, ColumnPages, "", true},
        {1, ColumnFileName, "/in/1.pdf", true},
        {2, ColumnStatus, "/out/2", true},
        {2, ColumnPages, "", false},
    };
    for (const auto& c : cases) {
        QTest::mouseMove(viewport, w.centre(c.row, c.column));
        w.main->ListView1MouseMove(w.centre(c.row, c.column));
        const QString where = QStringLiteral("row %1 column %2").arg(c.row).arg(c.column);
        // A hidden hint counts as empty text, so an empty hint means no hint is shown. A file-name
        // cell hints its full path, and the converted Status cell hints its folder. Each cell of
        // the protected row shows the hand, as does the converted Status cell.
        QTRY_COMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), QString(c.hint));
        QVERIFY2((viewport->cursor().shape() == Qt::PointingHandCursor) == c.hand,
                 qPrintable(where));
    }
    // Below the last row: no hint, the arrow.
    w.main->ListView1MouseMove(QPoint(10, viewport->height() - 2));
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

    // A click on the converted Status cell opens its folder; other cells open nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, w.centre(2, ColumnPages));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, w.centre(0, ColumnStatus));
    // The recorder notes each folder opened; clicks on cells other than the converted Status cell
    // add none.
    QVERIFY(w.recorder.opened.isEmpty());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, w.centre(2, ColumnStatus));
    QCOMPARE(w.recorder.opened, QStringList{"/out/2"});
}

void TestFileList::toolbarTakesFocus() {
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    w.listed({StateTrue});
    w.main->Options().txtDpi->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w.main->Options().txtDpi);
    // The DPI box holds "0072" and still has the focus when Clear is clicked.
    w.main->Options().txtDpi->setText("0072");
    // The number box is corrected before Clear acts.
    QTest::mouseClick(w.main->sBitBtn4, Qt::LeftButton);
    // Clicking the toolbar button takes the focus, which corrects the box to "72" and writes
    // Dpi=72 to the settings before the list is emptied.
    QCOMPARE(w.main->Options().txtDpi->text(), QStringLiteral("72"));
    QVERIFY(SettingsLines().contains("Dpi=72"));
    QCOMPARE(PdfFileList->count(), 0);
}

// Builds a main function that creates the application and runs every test slot.
QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
