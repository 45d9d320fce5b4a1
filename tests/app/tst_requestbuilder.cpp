// The one builder of a conversion request: every check both front ends rely on, and the request
// as the library gets it for one file.

#include "app/requestbuilder.h"
#include "conversion/formats.h"

#include <QTest>

namespace {

// Option values that pass every check (JPG, 150 dpi, quality 85, all pages). Each problems row
// changes only what its text names.
OptionValues Good() {
    OptionValues v;
    v.outputFolder = "/out";
    v.format = pxformat::formatIndex("jpg");
    v.dpi = "150";
    v.quality = "85";
    v.tiff = 0;
    v.color = 0;
    v.eachPage = true;
    return v;
}

} // namespace

class TestRequestBuilder : public QObject {
    Q_OBJECT

private slots:
    void problems_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("field");
        // The expected field is stored as an int and compared with int(problem.field) below.
        const auto row = [](const char* name, const char* change, RequestField field) {
            QTest::newRow(name) << QString(change) << int(field);
        };
        row("good", "", RequestField::None);
        // Format values are indexes into the format table; the row names show which format each
        // index used below stands for, and 99 is past the end.
        row("no format", "format=-1", RequestField::Format);
        row("format past the table", "format=99", RequestField::Format);
        row("resolution zero", "dpi=0", RequestField::Dpi);
        row("resolution too high", "dpi=9601", RequestField::Dpi);
        // Blanks around a number are accepted.
        row("resolution with blanks", "dpi= 300 ", RequestField::None);
        row("resolution not a number", "dpi=15O", RequestField::Dpi);
        row("quality beyond 100", "quality=101", RequestField::Quality);
        // A format without a quality setting leaves the quality unchecked, even at 0.
        row("quality of a format without one", "format=2;quality=0", RequestField::None);
        row("quality with lossless WebP", "format=7;lossless;quality=x", RequestField::None);
        row("quality of lossy WebP", "format=7;quality=x", RequestField::Quality);
        // The page fields are checked only when range is on; "first=x" without range passes.
        row("first page zero", "range;first=0", RequestField::FirstPage);
        row("last before first", "range;first=5;last=4", RequestField::LastPage);
        row("open range", "range;first=5", RequestField::None);
        row("range left alone with All Pages", "first=x", RequestField::None);
        // askedLossless and alpha are requests from the overrides, not stored options. They are
        // refused where the format or colour cannot give them.
        row("lossless asked of JPG", "asklossless", RequestField::Lossless);
        row("lossless asked of WebP", "format=7;asklossless", RequestField::None);
        row("transparency asked of JPG", "alpha", RequestField::Transparent);
        row("transparency of grey PNG", "format=2;color=1;alpha", RequestField::Transparent);
        row("transparency of colour PNG", "format=2;alpha", RequestField::None);
        row("transparency of JPEG-TIFF", "format=4;tiff=1;alpha", RequestField::Transparent);
    }
    void problems() {
        QFETCH(QString, change);
        QFETCH(int, field);
        OptionValues v = Good();
        RequestOverrides o;
        // The change text is ';'-separated items, each "key=value" or a bare flag. For example,
        // "range;first=5;last=4" sets range, firstPage "5" and lastPage "4". An unknown key fails
        // the row, so a typo cannot pass silently.
        for (const QString& item : change.split(';', Qt::SkipEmptyParts)) {
            const QString key = item.section('=', 0, 0), value = item.section('=', 1);
            if (key == "format")
                v.format = value.toInt();
            else if (key == "dpi")
                v.dpi = value;
            else if (key == "quality")
                v.quality = value;
            else if (key == "lossless")
                v.lossless = true;
            else if (key == "range")
                v.range = true;
            else if (key == "first")
                v.firstPage = value;
            else if (key == "last")
                v.lastPage = value;
            else if (key == "color")
                v.color = value.toInt();
            else if (key == "tiff")
                v.tiff = value.toInt();
            else if (key == "asklossless")
                o.askedLossless = true;
            else if (key == "alpha")
                o.alpha = true;
            else
                QFAIL(qPrintable("unknown change " + key));
        }
        RequestProblem problem;
        // Only the field named by the problem is compared; the good rows expect
        // RequestField::None.
        BuildRequest(v, o, &problem);
        QCOMPARE(int(problem.field), field);
    }

    // What the library is asked for one file: black and white for a two-level TIFF whatever the
    // colour, lossless only where the format has it, the format by its id.
    void callForOneFile() {
        OptionValues v = Good();
        // A two-level TIFF is chosen with colour 0, all pages in one file, and lossless asked for
        // although TIFF has no such option here.
        v.format = pxformat::formatIndex("tiff");
        v.tiff = 5; // Fax G4
        v.color = 0;
        v.eachPage = false;
        v.lossless = true;
        RequestProblem problem;
        // {} gives default overrides, so nothing beyond the stored options is asked for.
        const pxconv::ConversionRequest r = BuildRequest(v, {}, &problem);
        QVERIFY(!problem);
        QVERIFY(pxconv::writesOneFile(r));
        const std::string secret = "pw";
        const pxraster::Request call =
            pxconv::callFor(r, "/in/a.pdf", "/out/a/a.tiff", &secret, 1, 9);
        QCOMPARE(call.format, std::string("tiff"));
        QCOMPARE(call.bitsPerPixel, 1);
        QCOMPARE(call.tiffCompression, 4);
        QCOMPARE(call.allInOne, 1);
        QCOMPARE(call.lossless, 0);
        QVERIFY(call.hasPassword);
        QCOMPARE(call.lastPage, 9);
    }
};

QTEST_GUILESS_MAIN(TestRequestBuilder)
#include "tst_requestbuilder.moc"
