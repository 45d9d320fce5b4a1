// One options model: hostile stored values give the window and the convert command the same
// conversion request, or the same refusal.

#include "testsupport.h"

#include "app/batch.h"
#include "app/batchoptions.h"
#include "app/optionsmodel.h"
#include "app/requestbuilder.h"
#include "app/settings.h"
#include "ui/mainform.h"
#include "ui/optionpanel.h"

#include <QApplication>
#include <QTest>

namespace {

// Every key but OutputFolder holding `value`.
QByteArray AllKeys(const QByteArray& value) {
    // Starts with the [System] section header, then each row of SettingRows() adds one "key=value"
    // line. For value "7" every key line ends in "=7", while OutputFolder is left out and keeps
    // its default.
    QByteArray content = "[System]\n";
    for (const SettingKey& row : SettingRows()) {
        if (row.id != Setting::OutputFolder)
            content += QByteArray(row.key) + '=' + value + '\n';
    }
    return content;
}

} // namespace

class TestOptionsModel : public QObject {
    Q_OBJECT

private slots:
    void bothFrontEndsAgree_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("quality");  // the JPEG quality both convert with
        QTest::addColumn<bool>("refused"); // both refuse the stored options
        // A null array makes the test write no settings file at all, so both front ends start from
        // the defaults: quality 75 and nothing refused.
        QTest::newRow("no file") << QByteArray() << 75 << false;
        struct Hostile {
            const char* value;
            int quality;
            bool refused;
        };
        // A resolution or a quality that is no such number is refused by both.
        const Hostile hostile[] = {{"high", 75, true},  {"", 75, false}, {"-3", 75, true},
                                   {"99999", 75, true}, {"7", 7, false}, {"0", 75, true},
                                   {" 4", 4, false},    {"05", 5, false}};
        // Each row is named after its value. A refused row still expects the default quality 75,
        // and an accepted one expects the number read, so " 4" gives 4 and "05" gives 5. An empty
        // value is not refused and keeps 75.
        for (const Hostile& h : hostile)
            QTest::newRow(h.value) << AllKeys(h.value) << h.quality << h.refused;
        QTest::newRow("text in the TIFF key")
            << QByteArray("[System]\nOutputFormat=4\nTiffFormat=G4 please\nOutputColor=1\n") << 75
            << false;
        QTest::newRow("two-level TIFF") << QByteArray("[System]\nOutputFormat=4\nTiffFormat=5\n"
                                                      "OutputColor=1\nEachPage=0\n")
                                        << 75 << false;
        QTest::newRow("lossless WebP")
            << QByteArray("[System]\nOutputFormat=7\nLossless=1\nJPEGQuality=high\n") << 75
            << false;
        QTest::newRow("range with an open end")
            << QByteArray("[System]\nRange=1\nFirstPage=3\nLastPage=\nJPEGQuality=high\n") << 75
            << false;
    }

    void bothFrontEndsAgree() {
        QFETCH(QByteArray, content);
        QFETCH(int, quality);
        QFETCH(bool, refused);
        Sandbox sandbox;
        Recorder recorder;
        // The check is isNull and not isEmpty: only the "no file" row leaves the file unwritten,
        // while the empty-value row writes keys with nothing after "=".
        if (!content.isNull())
            WriteAll(SettingsFilePath(), content);

        OptionValues values;
        pxconv::ConversionRequest fromCommand;
        // The command path reads the very bytes the window will load, and an empty problem string
        // means the options were accepted.
        const QString commandProblem =
            BatchOptionValues(BatchOptions{}, ReadAll(SettingsFilePath()), values, &fromCommand);

        TMainForm form;
        RequestProblem windowProblem;
        const pxconv::ConversionRequest fromWindow =
            BuildRequest(form.Options().CurrentValues(), RequestOverrides{}, &windowProblem);

        // The two requests must be equal field by field whether or not the options are refused, so
        // on a refusal both sides must still hold the same values.
        QVERIFY(fromCommand == fromWindow);
        QCOMPARE(fromWindow.quality, quality);
        QCOMPARE(bool(windowProblem), refused);
        QCOMPARE(!commandProblem.isEmpty(), refused);
    }
};

QTEST_MAIN(TestOptionsModel)
#include "tst_optionsmodel.moc"
