// The option panel: what each change writes (read back from the settings file), the number
// corrections, the colour list, the conversion snapshot, and the output folder buttons.

#include "testsupport.h"

#include "app/outputfolder.h"
#include "app/requestbuilder.h"
#include "ui/look.h"
#include "ui/mainform.h"
#include "ui/outputfolderdialog.h"
#include "ui/spinedit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <tuple>

namespace {

// Leaves a box the way a user does: focus in, type, focus elsewhere.
void TypeAndLeave(TMainForm& form, QWidget* box, const QString& text) {
    // Focus goes into the box first so that the later move to the list is a real focus loss; the
    // rows in optionRules_data expect the setting to be written by the time this helper returns.
    box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box);
    // A QLineEdit takes the text directly; any other box is cast to TSpinEdit without a check, so
    // callers may pass only these two kinds.
    if (auto* edit = qobject_cast<QLineEdit*>(box))
        edit->setText(text);
    else
        static_cast<TSpinEdit*>(box)->setText(text);
    // Leaving the box is the step the form reacts to; QTRY_COMPARE waits because the focus change
    // can arrive through the event loop.
    form.ListView1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.ListView1);
}

// Selects a combo entry the way a user does, so that handlers tied to the user's choice run.
void Choose(QComboBox* list, int index) {
    // setCurrentIndex alone never emits activated, which Qt sends only on user interaction, so the
    // signal is emitted by hand after the index is set.
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// One step of a table row: "format=4", "tiff=5", "color=1", "each", "all", "range",
// "dpi=0072", "quality=0", "first=5", "last=3".
void Do(TMainForm& form, const QString& step) {
    // section('=', 0, 0) keeps the text before the first '=', and section('=', 1) keeps everything
    // after it: "dpi=" gives an empty value, and "each" gives the name "each" with an empty value.
    const QString name = step.section('=', 0, 0);
    const QString value = step.section('=', 1);
    // Combo values go through toInt, so "format=4" picks index 4, while text boxes get the raw
    // string, which keeps "0072" as typed for the form to correct.
    if (name == "format")
        Choose(form.Options().cmbFormat, value.toInt());
    else if (name == "tiff")
        Choose(form.Options().cmbTiffFmt, value.toInt());
    else if (name == "color")
        Choose(form.Options().cmbColor, value.toInt());
    else if (name == "each")
        form.Options().chkEachpage->click();
    else if (name == "lossless")
        form.Options().chkLossless->click();
    else if (name == "all")
        form.Options().radAll->click();
    else if (name == "range")
        form.Options().radRange->click();
    else if (name == "dpi")
        TypeAndLeave(form, form.Options().txtDpi, value);
    else if (name == "quality")
        TypeAndLeave(form, form.Options().txtQuality, value);
    else if (name == "first")
        TypeAndLeave(form, form.Options().txtFirstPage, value);
    else if (name == "last")
        TypeAndLeave(form, form.Options().txtLastPage, value);
    else
        QFAIL(qPrintable("unknown step " + step));
}

// Turns one name from an expect string into the form's current state as text, which optionRules
// compares literally with the text after '='.
QString State(TMainForm& form, const QString& what) {
    // The colour entries joined by commas, such as "Color,Gray", or "Black/White" when only one
    // remains.
    if (what == "colors")
        return Items(form.Options().cmbColor).join(',');
    if (what == "color")
        return QString::number(form.Options().cmbColor->currentIndex());
    if (what == "dpi")
        return form.Options().txtDpi->text();
    if (what == "quality")
        return form.Options().txtQuality->text();
    if (what == "qualityEnabled")
        return form.Options().txtQuality->isEnabled() ? "yes" : "no";
    if (what == "first")
        return form.Options().txtFirstPage->text();
    if (what == "last")
        return form.Options().txtLastPage->text();
    // "enabled" or "disabled" when both page boxes agree and "mixed" otherwise, so a row also
    // catches boxes that change separately.
    if (what == "pages") {
        const bool first = form.Options().txtFirstPage->isEnabled();
        return first == form.Options().txtLastPage->isEnabled() ? (first ? "enabled" : "disabled")
                                                                : "mixed";
    }
    // A box counts only when both it and its label (sLabel9, sLabel10) are not hidden; isHidden
    // ignores the parent's visibility, and the fixed order quality, tiff, each, lossless matches
    // strings such as "quality,lossless".
    if (what == "shown") {
        QStringList shown;
        if (!form.Options().txtQuality->isHidden() && !form.Options().sLabel9->isHidden())
            shown << "quality";
        if (!form.Options().cmbTiffFmt->isHidden() && !form.Options().sLabel10->isHidden())
            shown << "tiff";
        if (!form.Options().chkEachpage->isHidden())
            shown << "each";
        if (!form.Options().chkLossless->isHidden())
            shown << "lossless";
        return shown.join(',');
    }
    // An unknown name yields a text that no expected value matches, so a misspelt check fails
    // instead of passing.
    return "unknown " + what;
}

// The message expected when a typed number does not fit in 32 bits; the dpi and last page rows
// share it.
const QString TooLong = QStringLiteral("'99999999999' is not a valid integer value");

} // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the slot of the same
// name, which QTest runs once per row.
class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void optionRules_data();
    void optionRules();
    void conversionOptions_data();
    void conversionOptions();
    void chooseOutputFolder_data();
    void chooseOutputFolder();
    void openOutputFolder_data();
    void openOutputFolder();
};

void TestOptions::initTestCase() {
    ApplyLook(*qApp);
}

// Each row gives the settings present at the first start, the steps that prepare the form, the one
// step under test, the lines that step writes, the checks that follow and the message texts it may
// raise.
void TestOptions::optionRules_data() {
    QTest::addColumn<QByteArray>("stored"); // added to the first start's settings
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("written"); // the only lines the step writes, in order
    QTest::addColumn<QString>("expect");      // "what=value;..." checked after the step
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    QTest::newRow("TIFF shows its controls")
        << QByteArray() << none << "format=4" << QStringList{"OutputFormat=4"} << "shown=tiff,each"
        << none;
    QTest::newRow("JPG shows the quality")
        << QByteArray() << QStringList{"format=4"} << "format=0" << QStringList{"OutputFormat=0"}
        << "shown=quality" << none;
    QTest::newRow("WebP shows the quality and Lossless")
        << QByteArray() << none << "format=7" << QStringList{"OutputFormat=7"}
        << "shown=quality,lossless;qualityEnabled=yes" << none;
    QTest::newRow("JPEG XL shows the quality and Lossless")
        << QByteArray() << none << "format=8" << QStringList{"OutputFormat=8"}
        << "shown=quality,lossless;qualityEnabled=yes" << none;
    // JPEG XL with Lossless on, then AVIF: Lossless is hidden and the quality box is enabled
    // again, while only the format is written.
    QTest::newRow("AVIF shows the quality only")
        << QByteArray() << QStringList{"format=8", "lossless"} << "format=9"
        << QStringList{"OutputFormat=9"} << "shown=quality;qualityEnabled=yes" << none;
    QTest::newRow("Lossless is stored and disables the quality")
        << QByteArray() << QStringList{"format=7"} << "lossless" << QStringList{"Lossless=1"}
        << "shown=quality,lossless;qualityEnabled=no" << none;
    // Stored settings come back at start, so the first click on Lossless turns it off and writes
    // 0.
    QTest::newRow("a stored WebP and Lossless come back: a click clears it")
        << QByteArray("OutputFormat=7\nLossless=1\n") << none << "lossless"
        << QStringList{"Lossless=0"} << "shown=quality,lossless;qualityEnabled=yes" << none;
    QTest::newRow("PNG hides all three")
        << QByteArray() << none << "format=2" << QStringList{"OutputFormat=2"} << "shown=" << none;
    // Going from LZW to compression 5 with gray selected leaves one colour entry, and the forced
    // colour is written as a second line after the compression.
    QTest::newRow("Fax G4 after LZW and gray")
        << QByteArray() << QStringList{"format=4", "tiff=2", "color=1"} << "tiff=5"
        << QStringList{"TiffFormat=5", "OutputColor=0"} << "colors=Black/White;color=0" << none;
    // Leaving TIFF brings the two colour entries back, but only the format line is written and the
    // colour stays at index 0.
    QTest::newRow("then PNG writes only the format")
        << QByteArray() << QStringList{"format=4", "tiff=2", "color=1", "tiff=5"} << "format=2"
        << QStringList{"OutputFormat=2"} << "colors=Color,Gray;color=0" << none;
    // Stored compression values 5 and 3 both reduce the colour list as soon as TIFF is chosen.
    QTest::newRow("TIFF over a stored Fax G4 and gray")
        << QByteArray("TiffFormat=5\nOutputColor=1\n") << none << "format=4"
        << QStringList{"OutputFormat=4"} << "colors=Black/White;color=0" << none;
    QTest::newRow("TIFF over a stored RLE")
        << QByteArray("TiffFormat=3\n") << none << "format=4" << QStringList{"OutputFormat=4"}
        << "colors=Black/White;color=0" << none;
    QTest::newRow("LZW keeps gray")
        << QByteArray() << QStringList{"format=4", "color=1"} << "tiff=2"
        << QStringList{"TiffFormat=2", "OutputColor=1"} << "colors=Color,Gray;color=1" << none;
    QTest::newRow("colour") << QByteArray() << none << "color=1" << QStringList{"OutputColor=1"}
                            << "color=1" << none;
    QTest::newRow("each page cleared") << QByteArray() << QStringList{"format=4"} << "each"
                                       << QStringList{"EachPage=0"} << "" << none;
    // All Pages disables the page boxes but leaves the typed numbers in them.
    QTest::newRow("All Pages keeps the numbers")
        << QByteArray() << QStringList{"range", "first=2", "last=4"} << "all"
        << QStringList{"Range=0"} << "pages=disabled;first=2;last=4" << none;
    QTest::newRow("From enables the boxes")
        << QByteArray() << none << "range" << QStringList{"Range=1"} << "pages=enabled" << none;

    // Builds a row that turns on the page range, types into one box and expects one written line
    // and the corrected text in the box, e.g. "dpi 0072": typed "0072", Dpi=72 written, the box
    // shows "72".
    const auto number = [&](const char* name, const char* box, const char* typed,
                            const char* result, const char* key) {
        QTest::newRow(name) << QByteArray() << QStringList{"range"}
                            << QString("%1=%2").arg(box, typed)
                            << QStringList{QString("%1=%2").arg(key, result)}
                            << QString("%1=%2").arg(box, result) << QStringList();
    };
    number("quality 0005", "quality", "0005", "100", "JPEGQuality");
    // Out-of-range qualities go to the nearer end: 0 and -5 become 1, 250 becomes 100.
    number("quality 0", "quality", "0", "1", "JPEGQuality");
    number("quality 250", "quality", "250", "100", "JPEGQuality");
    number("quality -5", "quality", "-5", "1", "JPEGQuality");
    // An emptied box takes back its last value, not the worst quality.
    number("quality emptied", "quality", "", "75", "JPEGQuality");
    // With 42 stored, emptying the box restores 42 and writes it again.
    QTest::newRow("quality emptied after 42")
        << QByteArray("JPEGQuality=42\n") << QStringList()
        << "quality=" << QStringList{"JPEGQuality=42"} << "quality=42" << QStringList();
    QTest::newRow("dpi emptied after 300")
        << QByteArray("Dpi=300\n") << QStringList() << "dpi=" << QStringList{"Dpi=300"} << "dpi=300"
        << QStringList();
    // A stored value out of range is never taken back: the default stands in for it.
    for (const auto& [name, stored, box, result] :
         {std::tuple{"quality emptied after a stored 500", "JPEGQuality=500", "quality", "75"},
          {"quality emptied after a stored 0", "JPEGQuality=0", "quality", "75"},
          {"dpi emptied after a stored 0", "Dpi=0", "dpi", "150"},
          {"dpi emptied after a stored 99999", "Dpi=99999", "dpi", "150"}}) {
        // The tuple names only the box, so the settings key is derived from it: "dpi" gives Dpi,
        // anything else JPEGQuality.
        const QString key = QString(box) == "dpi" ? "Dpi" : "JPEGQuality";
        // The stored line gets its newline here, like the literal rows; a stored 500 or 0 gives 75
        // and a stored 0 or 99999 dpi gives 150.
        QTest::newRow(name) << QByteArray(stored) + '\n'
                            << QStringList() << QString(box) + '='
                            << QStringList{key + '=' + result} << QString("%1=%2").arg(box, result)
                            << QStringList();
    }
    number("quality 42", "quality", "42", "42", "JPEGQuality");
    number("dpi emptied", "dpi", "", "150", "Dpi");
    number("dpi 0072", "dpi", "0072", "72", "Dpi");
    // A typed dpi of 0 is kept as 0, unlike a quality of 0, which becomes 1.
    number("dpi 0", "dpi", "0", "0", "Dpi");
    number("first 007", "first", "007", "7", "FirstPage");
    // An emptied first page stays empty and is written with an empty value.
    number("first emptied", "first", "", "", "FirstPage");
    number("last 0012", "last", "0012", "12", "LastPage");

    // An oversized number writes nothing, stays in the box as typed and raises exactly one
    // message.
    QTest::newRow("dpi beyond 32 bits") << QByteArray() << none << "dpi=99999999999" << none
                                        << "dpi=99999999999" << QStringList{TooLong};
    QTest::newRow("quality that is no number")
        << QByteArray() << none << "quality=-" << none << "quality=-"
        << QStringList{"'-' is not a valid integer value"};
    // A last page below the first is cleared and written empty, while a first page above the last
    // (next row) is kept: only a last page below the first is corrected.
    QTest::newRow("last page below the first")
        << QByteArray() << QStringList{"range", "first=5"} << "last=3" << QStringList{"LastPage="}
        << "first=5;last=" << none;
    QTest::newRow("first page above the last")
        << QByteArray() << QStringList{"range", "last=3"} << "first=9" << QStringList{"FirstPage=9"}
        << "first=9;last=3" << none;
    // "05" equals the first page 5, so it is accepted and written without the leading zero.
    QTest::newRow("last page equal to the first")
        << QByteArray() << QStringList{"range", "first=5"} << "last=05" << QStringList{"LastPage=5"}
        << "last=5" << none;
    QTest::newRow("last page beyond 32 bits")
        << QByteArray() << QStringList{"range", "first=1"} << "last=99999999999" << none
        << "last=99999999999" << QStringList{TooLong};
}

// Runs one row: seed the settings, start the form, run the setup steps, empty the section, run the
// step, then check the written lines, the messages and the state.
void TestOptions::optionRules() {
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, setup);
    QFETCH(QString, step);
    QFETCH(QStringList, written);
    QFETCH(QString, expect);
    QFETCH(QStringList, errors);
    Sandbox sandbox;
    Recorder recorder;
    // Rows with stored content write the file before the form is built, so the form reads it at
    // start.
    if (!stored.isEmpty())
        WriteAll(SettingsFilePath(), "[System]\n" + stored);

    TMainForm form;
    // The window must be shown and active, since setFocus in TypeAndLeave only takes effect in the
    // active window.
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (const QString& s : setup)
        Do(form, s);
    // Setup steps must raise no message, so the errors column belongs to the step alone.
    QCOMPARE(recorder.texts(), QStringList());

    // Whatever lands in the emptied section was written by this one step.
    WriteAll(SettingsFilePath(), "[System]\n");
    // The section was emptied just before, so every line after "[System]" comes from this step.
    Do(form, step);
    // The comparison covers order and count, so an extra or repeated write fails the row.
    QCOMPARE(SettingsLines(), QStringList{"[System]"} + written);
    QCOMPARE(recorder.texts(), errors);
    // SkipEmptyParts makes an empty expect check nothing; each pair is split at its first '='.
    for (const QString& pair : expect.split(';', Qt::SkipEmptyParts))
        QCOMPARE(State(form, pair.section('=', 0, 0)), pair.section('=', 1));
}

void TestOptions::conversionOptions_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("tiff"); // -1: no selection
    QTest::addColumn<bool>("range");
    QTest::addColumn<bool>("each");
    QTest::addColumn<int>("color");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<int>("compression");

    QTest::newRow("All Pages") << 0 << 1 << false << true << 0 << false << 7;
    QTest::newRow("From 3 to 9") << 2 << 1 << true << false << 1 << false << 7;
    QTest::newRow("lossless WebP") << 7 << 1 << false << true << 0 << true << 7;
    // TIFF compression index i must give tags[i]; rows for other formats use index 1, so they
    // expect tags[1], which is 7.
    const int tags[] = {1, 7, 5, 2, 3, 4, 32773};
    for (int i = 0; i < 7; ++i)
        QTest::addRow("compression %d", i) << 4 << i << false << true << 0 << false << tags[i];
    // With index -1 nothing is selected, and the request must carry 1.
    QTest::newRow("no compression: none") << 4 << -1 << false << true << 0 << false << 1;
}

// The widgets are set directly and the form is never shown; BuildRequest reads only what
// CurrentValues returns.
void TestOptions::conversionOptions() {
    QFETCH(int, format);
    QFETCH(int, tiff);
    QFETCH(bool, range);
    QFETCH(bool, each);
    QFETCH(int, color);
    QFETCH(bool, lossless);
    QFETCH(int, compression);
    Sandbox sandbox;
    Recorder recorder;
    TMainForm form;
    form.Options().cmbFormat->setCurrentIndex(format);
    // An index of -1 clears the combo's selection.
    form.Options().cmbTiffFmt->setCurrentIndex(tiff);
    (range ? form.Options().radRange : form.Options().radAll)->setChecked(true);
    form.Options().chkEachpage->setChecked(each);
    form.Options().cmbColor->setCurrentIndex(color);
    form.Options().chkLossless->setChecked(lossless);
    // The page boxes are filled even for All Pages, so the expected 1 and 0 show that the typed
    // numbers are ignored then.
    form.Options().txtFirstPage->setText("3");
    form.Options().txtLastPage->setText("9");
    form.Options().txtDpi->setText("96");
    form.Options().sEdit1->setText("/typed/folder");

    RequestProblem problem;
    // RequestOverrides{} adds nothing, so the request comes from the form's values alone.
    const pxconv::ConversionRequest r =
        BuildRequest(form.Options().CurrentValues(), RequestOverrides{}, &problem);
    QVERIFY(!problem);
    // The whole request, so a field the window forgets to fill shows here.
    pxconv::ConversionRequest expected;
    expected.format = format;
    expected.grey = color != 0;
    expected.dpi = 96;
    // The test never sets the quality, so the request carries 75.
    expected.quality = 75;
    expected.lossless = lossless;
    expected.tiffCompression = compression;
    expected.multiPage = !each;
    expected.wholeDocument = !range;
    // "From 3 to 9" gives pages 3 and 9 with wholeDocument false; "All Pages" gives 1 and 0.
    expected.firstPage = range ? 3 : 1;
    expected.lastPage = range ? 9 : 0;
    expected.outputFolder = "/typed/folder";
    QVERIFY(r == expected);
}

void TestOptions::chooseOutputFolder_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("a folder is chosen") << false;
    QTest::newRow("cancelled") << true;
}

// The hook stands in for the folder dialog and records the title and starting folder it would have
// shown.
void TestOptions::chooseOutputFolder() {
    QFETCH(bool, cancel);
    Sandbox sandbox;
    Recorder recorder;
    TMainForm form;
    const QString before = form.Options().sEdit1->text();
    const QByteArray fileBefore = ReadAll(SettingsFilePath());
    const QString chosen = sandbox.path("chosen");
    QString title;
    QString initial;
    SetBrowseForFolderHook([&](const QString& t, const QString& i) {
        title = t;
        initial = i;
        // An empty result is how the hook reports a cancelled dialog.
        return cancel ? QString() : chosen;
    });

    form.Options().sButton1->click();
    // The hook captures locals by reference, so it is removed right after the click, before they
    // go out of scope.
    SetBrowseForFolderHook({});

    QCOMPARE(title, QString("Please select an output folder:"));
    QCOMPARE(initial, before);
    // A cancel must leave the box and the settings file byte for byte as they were.
    if (cancel) {
        QCOMPARE(form.Options().sEdit1->text(), before);
        QCOMPARE(ReadAll(SettingsFilePath()), fileBefore);
    } else {
        QCOMPARE(form.Options().sEdit1->text(), chosen);
        QVERIFY(SettingsLines().contains("OutputFolder=" + chosen));
        QCOMPARE(SettingsLines().size(), 4);
    }
    QCOMPARE(recorder.texts(), QStringList());
}

void TestOptions::openOutputFolder_data() {
    // The "@" is replaced with the sandbox root in openOutputFolder before the path is typed.
    QTest::addColumn<QString>("folder"); // "@" stands for the sandbox
    QTest::addColumn<bool>("opened");

    QTest::newRow("existing folder") << "@/home" << true;
    // Only the last missing level is created; a missing parent or a relative path is refused with
    // a message.
    QTest::newRow("missing last level is created") << "@/home/Documents/Pixolund" << true;
    QTest::newRow("missing parent") << "@/none/Pixolund" << false;
    QTest::newRow("relative path") << "images" << false;
}

void TestOptions::openOutputFolder() {
    QFETCH(QString, folder);
    QFETCH(bool, opened);
    Sandbox sandbox;
    Recorder recorder;
    TMainForm form;
    folder.replace("@", sandbox.root());
    form.Options().sEdit1->setText(folder);

    form.Options().sBitBtn7->click();
    if (opened) {
        // Recorder.opened lists every folder passed on to be opened; isDir confirms that a missing
        // last level now exists.
        QCOMPARE(recorder.opened, QStringList{folder});
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(recorder.texts(), QStringList());
    } else {
        QCOMPARE(recorder.opened, QStringList());
        QCOMPARE(recorder.texts(), QStringList{"Invalid directory!"});
        // A refused folder shows its message as an error box.
        QCOMPARE(recorder.boxes.first().kind, platform::BoxKind::Error);
    }
}

// QTEST_MAIN supplies main, which creates the application and runs every slot; the moc include is
// needed because a Q_OBJECT class is declared in this file.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
