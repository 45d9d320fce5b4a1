// What can be read in the window, by eye and by a screen reader: whole texts of list cells, the
// quality label of each format, a list that stays put, centred dialogs, and the roles, names
// and ranges a screen reader gets.

#include "fixtures.h"

#include "conversion/formats.h"
#include "ui/balloontip.h"
#include "ui/filelist.h"
#include "ui/optionpanel.h"
#include "ui/passwordinputform.h"
#include "ui/spinedit.h"

#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Hands back the interface Qt's accessibility layer builds for the object, the same one a screen
// reader is given; every check below reads a role, name, text or value through it.
QAccessibleInterface* Reader(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

// Each slot builds its own Windows fixture, so nothing carries over from one test to the next.
class TestAccess : public QObject {
    Q_OBJECT

private slots:
    void cellTextsWhole_data();
    void cellTextsWhole();
    void qualityFollowsFormat();
    void readerView();
};

// Runs the cell check at the usual point size and at a large one, so column widths must follow the
// font and not a fixed pixel count.
void TestAccess::cellTextsWhole_data() {
    QTest::addColumn<int>("pointSize");
    QTest::newRow("usual font") << 9;
    QTest::newRow("large font") << 16;
}

// Fills two rows with a size, a page count and a long status. It then checks two things: each of
// the first four cells has a tooltip equal to its whole text, and the Size and Pages columns are
// wider than their text drawn in the chosen font.
void TestAccess::cellTextsWhole() {
    QFETCH(int, pointSize);
    Windows w;
    QFont font = w.main->ListView1->font();
    font.setPointSize(pointSize);
    w.main->ListView1->setFont(font);
    w.main->show();
    w.listed({StateTrue, StateTrue});
    // The trailing spaces belong to the cell texts; the width check trims them, so only the
    // visible digits and unit must fit.
    const QStringList sizes = {QStringLiteral("107.54 KB "), QStringLiteral("1023.99 MB ")};
    const QString reason = QStringLiteral("Stopped after 2356 of 24000 pages: the output folder "
                                          "has no room left for the next image");
    for (int row = 0; row < 2; ++row) {
        SetCellText(w.main->ListView1, row, ColumnSize, sizes[row]);
        SetCellText(w.main->ListView1, row, ColumnPages, QStringLiteral("24000"));
        SetCellText(w.main->ListView1, row, ColumnStatus, reason);
    }
    // Lets the list take in the new texts, and any column resizing they cause, before widths and
    // tooltips are read.
    QApplication::processEvents();
    const QFontMetrics metrics(font);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QModelIndex cell = w.main->ListView1->model()->index(row, column);
            // Whether the cell shows its text whole or cut, the tooltip must always carry all of
            // it.
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(), cell.data().toString());
        }
        // Sizes and page counts are never cut: their columns grow with the text.
        for (int column : {int(ColumnSize), int(ColumnPages)}) {
            const QString text = w.cell(row, column).trimmed();
            // Strictly wider than the trimmed text, so even "1023.99 MB" at 16 points must fit
            // inside its column.
            QVERIFY2(w.main->ListView1->columnWidth(column) > metrics.horizontalAdvance(text),
                     qPrintable(text));
        }
    }
}

// Walks every output format by index, taking combo entry N to be kOutputFormats[N].
void TestAccess::qualityFollowsFormat() {
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    OptionPanel& options = w.main->Options();
    for (int format = 0; format < pxformat::kFormatCount; ++format) {
        options.cmbFormat->setCurrentIndex(format);
        // setCurrentIndex does not send activated, the signal a user's choice sends, so it is
        // emitted by hand to run the same reaction.
        emit options.cmbFormat->activated(format);
        QApplication::processEvents();
        const pxformat::OutputFormat& f = pxformat::kOutputFormats[format];
        const QString caption = QString::fromUtf8(f.caption.data(), f.caption.size());
        // Formats without a quality setting have no label text to check.
        if (!f.quality)
            continue;
        // The jpg format is called JPEG here; every other format uses its caption, e.g. "PNG
        // Quality(1-100):".
        const QString word = f.id == "jpg" ? QStringLiteral("JPEG") : caption;
        QCOMPARE(options.sLabel9->text().remove(u'&'), word + QStringLiteral(" Quality(1-100):"));
        // The spoken name differs from the label: no mnemonic and a space before the bracket.
        QCOMPARE(Reader(options.txtQuality)->text(QAccessible::Name),
                 word + QStringLiteral(" Quality (1-100)"));
        // The label may not be narrower than it asks to be, so no caption is cut. On failure the
        // message names the format and both widths.
        QVERIFY2(options.sLabel9->width() >= options.sLabel9->sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                .arg(word)
                                .arg(options.sLabel9->width())
                                .arg(options.sLabel9->sizeHint().width())));
    }
}

void TestAccess::readerView() {
    Windows w;
    w.main->move(100, 80);
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    QCOMPARE(Reader(w.main.get())->role(), QAccessible::Window);

    // The quality box reads its range and number.
    QAccessibleValueInterface* quality = Reader(w.main->Options().txtQuality)->valueInterface();
    // Present only if the quality edit reports itself to screen readers as a value control.
    QVERIFY(quality != nullptr);
    w.main->Options().txtQuality->setText(QStringLiteral("85"));
    // The spoken range is 1 to 100, the same range the label names.
    QCOMPARE(quality->minimumValue().toInt(), 1);
    QCOMPARE(quality->maximumValue().toInt(), 100);
    QCOMPARE(quality->currentValue().toInt(), 85);

    w.main->AddBalloonTip(QStringLiteral("Wrong password."), 1, QStringLiteral("Pixolund"),
                          w.main->mapToGlobal(QPoint(40, 120)));
    TBalloonTip* balloon = w.main->balloonTip();
    QVERIFY(balloon != nullptr);
    QCOMPARE(Reader(balloon)->role(), QAccessible::AlertMessage);
    // Found by object name, so the role and name checks depend on that name staying as it is.
    auto* close = balloon->findChild<QToolButton*>(QStringLiteral("BalloonClose"));
    QCOMPARE(Reader(close)->role(), QAccessible::Button);
    QCOMPARE(Reader(close)->text(QAccessible::Name), QStringLiteral("Close"));

    // The password window: a named field, centred on the main window at the size its long
    // name gives it.
    TPasswordInputForm password(w.main.get());
    QCOMPARE(Reader(password.sEdit1)->text(QAccessible::Name), QStringLiteral("Password"));
    // A 124-character name (120 letters plus ".pdf"), so the window has to grow before it is
    // centred.
    password.SetPdfName(QString(120, u'n') + QStringLiteral(".pdf"));
    w.main->CentreOnMe(&password);
    password.show();
    QVERIFY(QTest::qWaitForWindowExposed(&password));
    // The two centres may differ by at most 2 pixels in x plus y, which allows for rounding halves
    // of odd sizes.
    const QPoint offset = password.geometry().center() - w.main->geometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
