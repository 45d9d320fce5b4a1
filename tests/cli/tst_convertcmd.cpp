// "pixolund convert" as a shell user runs it: no display, real PDFs, the images checked with
// Pillow, the exit status and the failure lines.

#include "tests/common/fixturepdfs.h"
#include "tests/common/othersfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Outcome of one run: status stays -1 when the program did not finish within the wait or did not
// exit normally. out and err hold its decoded output.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Every slot shares m_dir. initTestCase fills it with the fixture PDFs and with the home, data,
// config and tmp folders each run points to. Settings written by --save-options stay in "data" for
// later slots, and saveOptionsRefusesLink needs the .ini an earlier slot stored, so slot order
// matters.
class TestConvertCommand : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString pdf(const QString& name) const { return m_dir.filePath("pdf/" + name); }
    QString path(const QString& sub) const { return m_dir.filePath(sub); }

    // The program started in the background with a throw-away user.
    void startConvert(QProcess& process, const QStringList& arguments) const {
        // Unlike run, this leaves the display variables and XDG_CONFIG_HOME alone and does not
        // wait. The caller signals the process and waits for it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("TMPDIR", path("tmp"));
        process.setProcessEnvironment(env);
        process.start(PIXOLUND, QStringList{"convert"} + arguments);
    }

    // A PDF of 4000 small pages, made once; empty when that failed.
    QString manyPages() const {
        // Built only when missing: 4000 pages of 72 x 36 points, shared by the streaming and
        // killed-engine tests.
        const QString many = path("many.pdf");
        if (!QFileInfo::exists(many) &&
            !MakeFixturePdf(FIXTURE_SCRIPT, many, "document([(72, 36)] * 4000)"))
            return QString();
        return many;
    }

    // The processes `parent` started whose command is `name`.
    static QList<pid_t> ChildrenNamed(pid_t parent, const QString& name) {
        // Walks /proc and reads each entry's stat line; entries that cannot be opened or parsed
        // are skipped.
        QList<pid_t> found;
        QDirIterator processes("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            QFile stat(processes.next() + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
            const QByteArray text = stat.readAll();
            // The last ')' is used because the command between the parentheses may itself hold
            // ')'.
            const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            // After ") " come the state and then the parent id. For "123 (a b) S 45 ...", rest is
            // ["S", "45", ...], so rest[1] is 45.
            const QList<QByteArray> rest = text.mid(close + 2).split(' ');
            if (rest.size() > 1 && rest[1].toInt() == parent &&
                QString::fromLocal8Bit(text.mid(open + 1, close - open - 1)) == name.left(15))
                found << pid_t(text.left(open).trimmed().toInt());
        }
        return found;
    }

    // The program with a throw-away user and no display.
    Run run(const QStringList& arguments, const QByteArray& input = {},
            const QMap<QString, QString>& environment = {},
            const QString& workingDirectory = {}) const {
        QProcess process;
        // An empty working directory means the child starts in the test's own.
        process.setWorkingDirectory(workingDirectory);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without display variables and with an empty platform, the command has to run headless.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "");
        // A throw-away home, data, config and temp place, so no real user settings are read or
        // written.
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("TMPDIR", path("tmp"));
        env.remove("XDG_RUNTIME_DIR");
        // The caller's variables go in last and may override any of the above, as storedLossless
        // does with XDG_DATA_HOME.
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        process.start(PIXOLUND, QStringList{"convert"} + arguments);
        // The input is written and the channel closed before waiting, so --password-stdin reads it
        // and then sees end of input.
        process.write(input);
        process.closeWriteChannel();
        Run result;
        // Waits up to five minutes; on timeout the result keeps status -1 and empty texts.
        if (!process.waitForFinished(300000))
            return result;
        // A crash or kill counts as -1, never as an exit code.
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // One line per image frame below a folder: "relative/path FORMAT W H MODE DPI COMPRESSION
    // COLOURS" (see inspect_image.py), sorted.
    QStringList images(const QString& folder) const {
        QStringList files;
        // Every file below the folder, in sorted path order, is handed to the inspect script at
        // once; an empty folder gives an empty list without running it.
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        if (files.isEmpty())
            return {};
        QProcess inspect;
        inspect.start("/usr/bin/python3", QStringList{INSPECT_SCRIPT} + files);
        // The wait's result is not checked: a script that fails prints fewer lines, and the
        // caller's comparison then fails.
        inspect.waitForFinished(120000);
        QStringList lines;
        const QStringList described =
            QString::fromUtf8(inspect.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        for (const QString& line : described) {
            QStringList f = line.split(' ');
            f.removeAt(6); // y resolution: always the x one
            lines << f.join(' ');
        }
        return lines;
    }

private slots:
    // The folder tree holds b10 in a subfolder and b9 at the top. notes.txt holds PDF bytes under
    // another suffix, and the folder row expects only the two .pdf files to be converted.
    void initTestCase() {
        for (const char* sub : {"home/Documents", "data", "config", "tmp"})
            QDir().mkpath(path(sub));
        QVERIFY(MakeFixturePdfs(FIXTURE_SCRIPT, path("pdf")));
        QDir().mkpath(path("folder/sub"));
        QFile::copy(pdf("three.pdf"), path("folder/sub/b10.pdf"));
        QFile::copy(pdf("three.pdf"), path("folder/b9.pdf"));
        QFile::copy(pdf("three.pdf"), path("folder/notes.txt"));
    }

    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // three.pdf's pages are 612 x 792, 792 x 612 and 288 x 216 points. At 72 dpi a point is a
        // pixel, so pages 2 and 3 give 792 x 612 and 288 x 216.
        QTest::newRow("png, 72 dpi, pages 2-3")
            << QStringList{"--format", "png", "--dpi", "72", "--pages", "2-3", pdf("three.pdf")}
            << QStringList{"three-2.png PNG 792 612 RGB 72 0 colour",
                           "three-3.png PNG 288 216 RGB 72 0 colour"};
        // At 36 dpi page 3 halves: 288 / 2 = 144 and 216 / 2 = 108, in one grey channel (L).
        QTest::newRow("grey jpeg, one page")
            << QStringList{"--format=jpg", "--gray",  "--quality", "40",
                           "--dpi=36",     "--pages", "3",         pdf("three.pdf")}
            << QStringList{"three-3.jpg JPEG 144 108 L 36 0 grey"};
        // Pages 1 and 2 are written as two frames of one file: 612 x 792 points at 36 dpi gives
        // 306 x 396, and page 2 is the same turned.
        QTest::newRow("multi-page lzw tiff")
            << QStringList{"--format", "tiff", "--tiff",  "lzw", "--multipage",
                           "--dpi",    "36",   "--pages", "-2",  pdf("three.pdf")}
            << QStringList{"three.tiff TIFF 306 396 RGB 36 5 colour",
                           "three.tiff TIFF 396 306 RGB 36 5 colour"};
        // No --format is given; --mono alone gives a one-bit TIFF of page 3 only.
        QTest::newRow("mono is fax g4")
            << QStringList{"--mono", "--dpi", "72", "--pages", "3-", pdf("three.pdf")}
            << QStringList{"three-3.tiff TIFF 288 216 1 72 4 bw"};
        // At 18 dpi a page of 612 x 792 points gives 153 x 198. The folder's PDFs are found in its
        // subfolder too, and b10 sorts before b9 as text.
        QTest::newRow("a folder: the PDFs below it")
            << QStringList{"--format", "bmp", "--dpi", "18", "--pages", "1", path("folder")}
            << QStringList{"b10-1.bmp BMP 153 198 RGB 18 0 colour",
                           "b9-1.bmp BMP 153 198 RGB 18 0 colour"};
        // The dpi column reads 0 for the WebP, JPEG XL, AVIF and GIF rows.
        QTest::newRow("webp, lossy")
            << QStringList{"--format", "webp", "--dpi", "36", "--pages", "1", pdf("three.pdf")}
            << QStringList{"three-1.webp WEBP 306 396 RGB 0 0 colour"};
        // The format name is taken in any case. Lossless grey WebP still reads as RGB, with grey
        // colours.
        QTest::newRow("webp, lossless and grey")
            << QStringList{"--format", "WebP",    "--lossless", "--gray",        "--dpi",
                           "36",       "--pages", "1",          pdf("three.pdf")}
            << QStringList{"three-1.webp WEBP 306 396 RGB 0 0 grey"};
        QTest::newRow("jpeg xl, lossy")
            << QStringList{"--format", "jxl", "--quality",     "60", "--dpi", "36",
                           "--pages",  "1",   pdf("three.pdf")}
            << QStringList{"three-1.jxl JXL 306 396 RGB 0 0 colour"};
        QTest::newRow("jpeg xl, lossless and grey")
            << QStringList{"--format", "JXL",     "--lossless", "--gray",        "--dpi",
                           "36",       "--pages", "1",          pdf("three.pdf")}
            << QStringList{"three-1.jxl JXL 306 396 L 0 0 grey"};
        QTest::newRow("avif, grey")
            << QStringList{"--format", "avif",    "--gray", "--dpi",
                           "36",       "--pages", "1",      pdf("three.pdf")}
            << QStringList{"three-1.avif AVIF 306 396 L 0 0 grey"};
        // Page 3 at 18 dpi: 288 / 4 = 72 and 216 / 4 = 54.
        QTest::newRow("pages 1,3")
            << QStringList{"--format", "png", "--dpi", "18", "--pages", "1,3", pdf("three.pdf")}
            << QStringList{"three-1.png PNG 153 198 RGB 18 0 colour",
                           "three-3.png PNG 72 54 RGB 18 0 colour"};
        // odd gives pages 1 and 3 of three, last gives 3 again, and page 3 is written only once.
        QTest::newRow("pages odd,last")
            << QStringList{"--format", "png",      "--dpi",         "18",
                           "--pages",  "odd,last", pdf("three.pdf")}
            << QStringList{"three-1.png PNG 153 198 RGB 18 0 colour",
                           "three-3.png PNG 72 54 RGB 18 0 colour"};
        QTest::newRow("pages even")
            << QStringList{"--format", "png", "--dpi", "18", "--pages", "even", pdf("three.pdf")}
            << QStringList{"three-2.png PNG 198 153 RGB 18 0 colour"};
        // 10- runs to the end, pages 10 to 12. Their 36 x 18 pixels at 18 dpi mean 144 x 72
        // points.
        QTest::newRow("pages 10- of twelve")
            << QStringList{"--format", "png", "--dpi", "18", "--pages", "10-", pdf("twelve.pdf")}
            << QStringList{"twelve-10.png PNG 36 18 RGB 18 0 colour",
                           "twelve-11.png PNG 36 18 RGB 18 0 colour",
                           "twelve-12.png PNG 36 18 RGB 18 0 colour"};
        // {page:03} pads the page number to three digits.
        QTest::newRow("--name {name}_p{page:03}.{ext}")
            << QStringList{"--format",      "png", "--dpi",  "18",
                           "--pages",       "1,3", "--name", "{name}_p{page:03}.{ext}",
                           pdf("three.pdf")}
            << QStringList{"three_p001.png PNG 153 198 RGB 18 0 colour",
                           "three_p003.png PNG 72 54 RGB 18 0 colour"};
        // The expected names show '?' where the template has a space. With a width of 1 the
        // numbers keep all their digits, and p10 and p11 sort before p2.
        QTest::newRow("--name with {page} of {pages}, one page wide")
            << QStringList{"--format",       "gif",     "--dpi",  "18",
                           "--pages",        "2,10-11", "--name", "p{page:01} of {pages}.{ext}",
                           pdf("twelve.pdf")}
            << QStringList{"p10?of?12.gif GIF 36 18 P 0 0 colour",
                           "p11?of?12.gif GIF 36 18 P 0 0 colour",
                           "p2?of?12.gif GIF 36 18 P 0 0 colour"};
        // With no {ext} in the template, ".png" is appended.
        QTest::newRow("--name without {ext}: it is added")
            << QStringList{"--format",      "png", "--dpi",  "18",
                           "--pages",       "1,3", "--name", "{name}_p{page:03}",
                           pdf("three.pdf")}
            << QStringList{"three_p001.png PNG 153 198 RGB 18 0 colour",
                           "three_p003.png PNG 72 54 RGB 18 0 colour"};
        // ".PNG" already names the format, so no second extension is added.
        QTest::newRow("--name spelling out the extension: it is not doubled")
            << QStringList{"--format", "png",        "--dpi",         "18", "--pages", "1",
                           "--name",   "{name}.PNG", pdf("three.pdf")}
            << QStringList{"three.PNG PNG 153 198 RGB 18 0 colour"};
        // Without {page} one page is allowed; the usage error below refuses it when several pages
        // would share the name.
        QTest::newRow("--name without {page} for one page")
            << QStringList{"--format", "jpg",         "--dpi",         "18", "--pages", "last",
                           "--name",   "cover.{ext}", pdf("three.pdf")}
            << QStringList{"cover.jpg JPEG 72 54 RGB 18 0 colour"};
        // "-1" means pages 1 to 1 and "last" means 3, so the TIFF holds pages 1 and 3.
        QTest::newRow("pages -1,last as one tiff")
            << QStringList{"--format", "tiff", "--tiff",  "lzw",     "--multipage",
                           "--dpi",    "18",   "--pages", "-1,last", pdf("three.pdf")}
            << QStringList{"three.tiff TIFF 153 198 RGB 18 5 colour",
                           "three.tiff TIFF 72 54 RGB 18 5 colour"};
    }

    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const QString out = path("out");
        // Cleared before each row, so images() sees only this row's output.
        QDir(out).removeRecursively();
        const Run r = run(QStringList{"--output", out} + arguments);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QString()); // quiet: not a terminal
        QCOMPARE(r.status, 0);
        QCOMPARE(images(out), expected);
    }

    // A run without the engine's sandbox converts as usual and says so once, however many files.
    // With it (the other cases, on a kernel that has it all) nothing is said.
    void sandboxOffIsToldOnce() {
        const QString out = path("out-unconfined");
        // Two PDFs, and the note still appears exactly once on standard error.
        const Run r = run({"--output", out, "--format", "png", "--dpi", "18", pdf("three.pdf"),
                           pdf("twelve.pdf")},
                          {}, {{"PX_SANDBOX", "off"}});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QStringLiteral("pixolund convert: The rendering engine runs without its "
                                       "sandbox (PX_SANDBOX=off).\n"));
        // QDir::count includes "." and "..", so minus 2 leaves the images: 3 for three.pdf and 12
        // for twelve.pdf.
        QCOMPARE(QDir(out + "/three").count() - 2, 3u);
        QCOMPARE(QDir(out + "/twelve").count() - 2, 12u);
    }

    // A bad file among good ones: it is reported, the others are converted, exit status 1.
    void failuresGoOn() {
        const QString out = path("out-mixed");
        const Run r =
            run({"--output", out, "--format", "png", "--dpi", "18", pdf("three.pdf"),
                 pdf("damaged.pdf"), pdf("aes-256.pdf"), path("missing.pdf"), pdf("twelve.pdf")});
        // Status 1 means some files failed while the rest were converted; usage errors give 2.
        QCOMPARE(r.status, 1);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // Three lines for damaged, encrypted and missing; the encrypted one is matched within the
        // whole text.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.contains(pdf("damaged.pdf") + ": File Format is not Valid."));
        QVERIFY(lines.contains(path("missing.pdf") + ": No such file or directory"));
        QVERIFY(r.err.contains(pdf("aes-256.pdf") + ": The file is password protected."));
        QCOMPARE(QDir(out + "/three").count() - 2, 3u);
        QCOMPARE(QDir(out + "/twelve").count() - 2, 12u);
    }

    // Where the images go: a folder per PDF in the output folder (the default) or beside the
    // PDF, or straight into either.
    void outputPlaces_data() {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QStringList>("written"); // below the root holding out/ and src/
        QTest::newRow("default") << QStringList{} << QStringList{"out/three/three-1.png"};
        QTest::newRow("--no-subfolder")
            << QStringList{"--no-subfolder"} << QStringList{"out/three-1.png"};
        QTest::newRow("--next-to-source")
            << QStringList{"--next-to-source"} << QStringList{"src/three/three-1.png"};
        QTest::newRow("--next-to-source --no-subfolder")
            << QStringList{"--next-to-source", "--no-subfolder"} << QStringList{"src/three-1.png"};
    }

    void outputPlaces() {
        QFETCH(QStringList, option);
        QFETCH(QStringList, written);
        const QString root = path("places");
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root + "/src"));
        QVERIFY(QFile::copy(pdf("three.pdf"), root + "/src/three.pdf"));
        // 9 dpi and page 1 only keep each run small.
        const Run r = run(QStringList{"--output", root + "/out", "--format", "png", "--dpi", "9",
                                      "--pages", "1"} +
                          option + QStringList{root + "/src/three.pdf"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QStringList found;
        QDirIterator it(root, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(root.size() + 1);
        QCOMPARE(found, written);
    }

    // A size in pixels: each page of three.pdf (612 x 792, 792 x 612 and 288 x 216 points) is
    // fitted on its own, aspect kept, and stores the resolution that gave its size. Sizes as
    // Pillow reads them, within a pixel of the exact ones.
    void pixelSizes_data() {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QList<double>>("expected"); // width, height, dpi of each page
        // a is the short side of a page of 612 x 792 points whose long side is 300 pixels: 300 *
        // 612 / 792 ≈ 231.8. b is the same for 400, ≈ 309.1.
        const double a = 300.0 * 612 / 792, b = 400.0 * 612 / 792;
        // Width 300 for each page: page 1 is 300 x 388.2 at 300 * 72 / 612 ≈ 35.3 dpi, and page 3
        // (288 x 216) is 300 x 225 at 75 dpi.
        QTest::newRow("--width 300")
            << QStringList{"--width", "300"}
            << QList<double>{
                   300, 300.0 * 792 / 612, 300.0 * 72 / 612, 300, a, 300.0 * 72 / 792, 300, 225,
                   75};
        QTest::newRow("--height 300")
            << QStringList{"--height", "300"}
            << QList<double>{
                   a,   300, 300.0 * 72 / 792, 300.0 * 792 / 612, 300, 300.0 * 72 / 612, 400,
                   300, 100};
        // Each page fits inside the box: page 1 is limited by its height (a x 300) and page 2 by
        // its width (300 x a).
        QTest::newRow("both: into 300 x 300")
            << QStringList{"--width=300", "--height=300"}
            << QList<double>{a, 300, 300.0 * 72 / 792, 300, a, 300.0 * 72 / 792, 300, 225, 75};
        // The longer side becomes 400: page 3's 288 x 216 becomes 400 x 300 at 400 * 72 / 288 =
        // 100 dpi.
        QTest::newRow("--scale-to 400")
            << QStringList{"--scale-to", "400"}
            << QList<double>{b, 400, 400.0 * 72 / 792, 400, b, 400.0 * 72 / 792, 400, 300, 100};
        // Frames in one TIFF get the same per-page sizes as separate files.
        QTest::newRow("--scale-to 400 as one tiff")
            << QStringList{"--scale-to", "400", "--format", "tiff", "--multipage"}
            << QList<double>{b, 400, 400.0 * 72 / 792, 400, b, 400.0 * 72 / 792, 400, 300, 100};
    }

    void pixelSizes() {
        QFETCH(QStringList, option);
        QFETCH(QList<double>, expected);
        const QString out = path("out-pixels");
        QDir(out).removeRecursively();
        const Run r = run(QStringList{"--output", out, "--format", "png"} + option +
                          QStringList{pdf("three.pdf")});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        const QStringList lines = images(out);
        QCOMPARE(lines.size(), 3);
        // expected holds three numbers per page. k 0 and 1 read fields 2 and 3 (width, height),
        // and k 2 reads field 5 (dpi); each must lie within 1.0 of its expected value.
        for (int page = 0; page < 3; ++page) {
            const QStringList f = lines.at(page).split(' '); // name format w h mode dpi ...
            for (int k = 0; k < 3; ++k) {
                const double got = f.at(k == 2 ? 5 : 2 + k).toDouble();
                QVERIFY2(qAbs(got - expected.at(3 * page + k)) <= 1.0,
                         qPrintable(QStringLiteral("%1: %2 for %3")
                                        .arg(lines.at(page))
                                        .arg(got)
                                        .arg(expected.at(3 * page + k))));
            }
        }
    }

    // --transparent: PNG, WebP, JPEG XL, AVIF and TIFF get an alpha channel; the page's blank
    // corner is transparent, its red box opaque. Without it the same corner is white.
    void transparent_data() {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QString>("expected"); // mode, corner alpha, box alpha, box colour
        QTest::newRow("png") << QStringList{"--transparent", "--format", "png"}
                             << "RGBA 0 255 opaque-red";
        QTest::newRow("lzw tiff") << QStringList{"--transparent", "--format", "tiff", "--tiff",
                                                 "lzw"}
                                  << "RGBA 0 255 opaque-red";
        QTest::newRow("one tiff of all pages")
            << QStringList{"--transparent", "--format", "tiff", "--tiff", "packbits", "--multipage"}
            << "RGBA 0 255 opaque-red";
        QTest::newRow("lossless webp")
            << QStringList{"--transparent", "--format", "webp", "--lossless"}
            << "RGBA 0 255 opaque-red";
        QTest::newRow("lossy webp") // alpha kept whole; the colours only near
            << QStringList{"--transparent", "--format", "webp"} << "RGBA 0 255 (189, 35, 60, 255)";
        QTest::newRow("lossless jpeg xl")
            << QStringList{"--transparent", "--format", "jxl", "--lossless"}
            << "RGBA 0 255 opaque-red";
        QTest::newRow("lossy jpeg xl") // alpha kept whole; the colours only near
            << QStringList{"--transparent", "--format", "jxl"} << "RGBA 0 255 (225, 20, 64, 255)";
        QTest::newRow("avif") << QStringList{"--transparent", "--format", "avif"}
                              << "RGBA 0 255 opaque-red";
        QTest::newRow("png without it")
            << QStringList{"--format", "png"} << "RGB 255 255 opaque-red";
    }

    void transparent() {
        QFETCH(QStringList, option);
        QFETCH(QString, expected);
        const QString out = path("out-alpha");
        QDir(out).removeRecursively();
        // 18 dpi and page 1 only; the row adds its format and whether --transparent is given.
        const Run r = run(QStringList{"--output", out, "--dpi", "18", "--pages", "1"} + option +
                          QStringList{pdf("three.pdf")});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        const QStringList files = QDir(out + "/three").entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QProcess python;
        // Decodes the one image, then reads the alpha of corner (0, 0) and the pixel 10 in from
        // the left and bottom edges, inside the red box. A box with red above 200 and green and
        // blue below 60 prints as opaque-red; otherwise the tuple is printed, which is what the
        // lossy rows expect.
        python.start("/usr/bin/python3", {"-c",
                                          "import sys, tempfile\n"
                                          "sys.path.insert(0, sys.argv[2])\n"
                                          "from decoded_image import open_image\n"
                                          "scratch = tempfile.TemporaryDirectory()\n"
                                          "im = open_image(sys.argv[1], scratch.name)[0]\n"
                                          "rgba = im.convert('RGBA')\n"
                                          "box = rgba.getpixel((10, im.height - 10))\n"
                                          "red = box[0] > 200 and box[1] < 60 and box[2] < 60\n"
                                          "print(im.mode, rgba.getpixel((0, 0))[3], box[3],"
                                          " 'opaque-red' if red else box)\n",
                                          out + "/three/" + files.front(), COMMON_DIR});
        QVERIFY(python.waitForFinished(60000));
        // Empty standard error shows the script ran without an exception.
        QCOMPARE(QString::fromUtf8(python.readAllStandardError()), QString());
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), expected);
    }

    // Lossless JPEG XL holds our PNG's pixels exactly, in fewer bytes: at most 0.6 of them on a
    // page with a photograph, no more on a page of text.
    void losslessJpegXlIsThePngsPixelsInFewerBytes() {
        const QString out = path("out-lossless");
        QDir(out).removeRecursively();
        // PNG first, then lossless JPEG XL, both into the same folder so the script finds each
        // page in both forms.
        for (const char* format : {"png", "jxl"}) {
            QStringList arguments{"--output", out, "--dpi", "100", "--format", format};
            if (QString(format) == "jxl")
                arguments << "--lossless";
            const Run r = run(arguments + QStringList{pdf("picture-and-text.pdf")});
            QCOMPARE(r.err, QString());
            QCOMPARE(r.status, 0);
        }
        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c",
                      "import os, sys, tempfile\n"
                      "sys.path.insert(0, sys.argv[1])\n"
                      "from decoded_image import open_image\n"
                      "from PIL import Image\n"
                      "scratch = tempfile.TemporaryDirectory()\n"
                      "for page in (1, 2):\n"
                      "    png = '%s/picture-and-text-%d.png' % (sys.argv[2], page)\n"
                      "    jxl = png[:-3] + 'jxl'\n"
                      "    a = Image.open(png).convert('RGB')\n"
                      "    b = open_image(jxl, scratch.name)[0].convert('RGB')\n"
                      "    same = a.size == b.size and a.tobytes() == b.tobytes()\n"
                      "    print(page, 'same' if same else 'differ',"
                      " '%.2f' % (os.path.getsize(jxl) / os.path.getsize(png)))\n",
                      COMMON_DIR, out + "/picture-and-text"});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardError()), QString());
        const QStringList pages =
            QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(pages.size(), 2);
        // Page 1 holds the photograph and may take at most 0.6 of the PNG's bytes; page 2, text,
        // at most as many.
        const double most[] = {0.6, 1.0}; // photograph, text
        for (int i = 0; i < 2; ++i) {
            const QStringList f = pages.at(i).split(' ');
            QCOMPARE(f.value(1), QStringLiteral("same"));
            QVERIFY2(f.value(2).toDouble() <= most[i], qPrintable(pages.at(i)));
        }
    }

    // --pages over a folder of a one-page and a three-page PDF: ranges are clamped to each
    // document, a single page one lacks is skipped and said on its line and in its report, and
    // a document with none of the pages fails alone.
    void pagesClampedToEachDocument_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("report"); // name|status|reason, sorted
        // one.pdf has 1 page and three.pdf has 3; both are built in pages-in on the first row.
        const QString one = path("pages-in/one.pdf"), three = path("pages-in/three.pdf");
        const QStringList all{"one/one-1.png", "three/three-1.png", "three/three-2.png",
                              "three/three-3.png"};
        const QStringList done{"one.pdf|converted|-", "three.pdf|converted|-"};
        // A range past the end is clamped silently: no message, status 0, no reason in the report.
        QTest::newRow("1-3") << "1-3" << all << 0 << ""
                             << "" << done;
        QTest::newRow("-4,odd") << "-4,odd" << all << 0 << ""
                                << "" << done;
        // A single page beyond one.pdf's end is skipped. The note goes to standard output, the
        // status stays 0, and the report carries the same reason.
        QTest::newRow("1,3") << "1,3"
                             << QStringList{"one/one-1.png", "three/three-1.png",
                                            "three/three-3.png"}
                             << 0 << one + ": done (page 3 skipped: the file has 1 page)\n"
                             << ""
                             << QStringList{"one.pdf|converted|page 3 skipped: the file has 1 page",
                                            "three.pdf|converted|-"};
        // one.pdf holds none of the pages, so it alone fails, on standard error and with status 1.
        // three.pdf gets pages 2 and 3 and notes page 4.
        QTest::newRow("2-,3,4")
            << "2-,3,4" << QStringList{"three/three-2.png", "three/three-3.png"} << 1
            << three + ": done (page 4 skipped: the file has 3 pages)\n"
            << one + ": --pages 2-,3,4 names no page of the file: it has 1 page\n"
            << QStringList{"one.pdf|failed|--pages 2-,3,4 names no page of the file: it has 1 page",
                           "three.pdf|converted|page 4 skipped: the file has 3 pages"};
    }

    void pagesClampedToEachDocument() {
        QFETCH(QString, pages);
        QFETCH(QStringList, written);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, report);
        const QString in = path("pages-in"), folder = path("out-pages"), json = path("pages.jsonl");
        if (!QFileInfo::exists(in)) {
            QVERIFY(QDir().mkpath(in));
            QVERIFY(MakeFixturePdf(FIXTURE_SCRIPT, in + "/one.pdf", "document([(72, 36)])"));
            QVERIFY(QFile::copy(pdf("three.pdf"), in + "/three.pdf"));
        }
        QDir(folder).removeRecursively();
        QFile::remove(json);
        // One file at a time, with a fresh report each row since the old one is removed first.
        const Run r = run({"--output", folder, "--dpi", "9", "--format", "png", "--jobs", "1",
                           "--report", json, "--pages", pages, in});
        QCOMPARE(r.err, err);
        QCOMPARE(r.out, out);
        QCOMPARE(r.status, status);
        QStringList found;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(folder.size() + 1);
        found.sort();
        QCOMPARE(found, written);
        QFile lines(json);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QStringList got;
        while (!lines.atEnd()) {
            // Each report line is one JSON object, reduced to "file|status|reason", with "-" for
            // an empty reason.
            const QJsonObject line = QJsonDocument::fromJson(lines.readLine()).object();
            const QString reason = line.value("reason").toString();
            got << QStringList{QFileInfo(line.value("path").toString()).fileName(),
                               line.value("status").toString(), reason.isEmpty() ? "-" : reason}
                       .join('|');
        }
        got.sort();
        QCOMPARE(got, report);
    }

    // --report: one JSON line per PDF, as Python's json reads it, failures included.
    void jsonReport() {
        const QString out = path("out-report"), report = path("report.jsonl");
        QDir(out).removeRecursively();
        // Two files at a time, so report lines may come in any order; they are sorted before
        // comparing.
        const Run r = run({"--output", out, "--dpi", "9", "--format", "png", "--pages", "1-2",
                           "--jobs", "2", "--report", report, pdf("three.pdf"), pdf("damaged.pdf"),
                           path("missing.pdf"), pdf("twelve.pdf")});
        QCOMPARE(r.status, 1);
        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c",
                      "import json, os, sys\n"
                      "for line in open(sys.argv[1], encoding='utf-8'):\n"
                      "    d = json.loads(line)\n"
                      "    assert set(d) == {'path', 'pages', 'images', 'seconds', 'status', "
                      "'reason'}, d\n"
                      "    assert isinstance(d['seconds'], (int, float)) and d['seconds'] >= 0\n"
                      "    print(os.path.basename(d['path']), d['pages'], d['images'], "
                      "d['status'], d['reason'] or '-', sep='|')\n",
                      report});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(python.readAllStandardError()), QString());
        QStringList lines =
            QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        // Pages 1-2 give 2 images per converted file, while pages counts the whole document. Files
        // that could not be opened report no page count and 0 images.
        QCOMPARE(lines, (QStringList{"damaged.pdf|None|0|failed|File Format is not Valid.",
                                     "missing.pdf|None|0|failed|No such file or directory",
                                     "three.pdf|3|2|converted|-", "twelve.pdf|12|2|converted|-"}));
    }

    // A page that fails at an image says which page and which image, on standard error and in
    // the report, and the file fails.
    void imageTooLargeToDecode() {
        const QString out = path("out-huge"), report = path("huge.jsonl");
        QDir(out).removeRecursively();
        const Run r =
            run({"--output", out, "--format", "png", "--report", report, pdf("huge-jbig2.pdf")});
        QCOMPARE(r.status, 1);
        const QString reason = QString::fromUtf8("page 1: image 100000\u00d7100000 is too large to "
                                                 "decode");
        QCOMPARE(r.err, pdf("huge-jbig2.pdf") + ": " + reason + "\n");
        QFile lines(report);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QJsonObject line = QJsonDocument::fromJson(lines.readLine()).object();
        QCOMPARE(line.value("status").toString(), QString("failed"));
        QCOMPARE(line.value("reason").toString(), reason);
        QCOMPARE(line.value("images").toInt(), 0);
        // The failed file leaves no folder behind.
        QVERIFY(!QFileInfo::exists(out + "/huge-jbig2"));
    }

    // --on-conflict on a second run of the same batch: overwrite (the default) replaces the
    // images, skip keeps them and says "up to date", rename writes new ones beside them.
    void onConflict_data() {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QStringList>("secondNames"); // in out/three after the second run
        QTest::addColumn<bool>("sameFiles");          // the first run's files untouched
        QTest::addColumn<QString>("secondStatus");    // in the second run's report
        // Without the option, a second run replaces the images just as overwrite does.
        QTest::newRow("default") << QStringList{} << QStringList{"three-1.png", "three-2.png"}
                                 << false << "converted";
        QTest::newRow("overwrite")
            << QStringList{"--on-conflict", "overwrite"}
            << QStringList{"three-1.png", "three-2.png"} << false << "converted";
        QTest::newRow("skip") << QStringList{"--on-conflict", "skip"}
                              << QStringList{"three-1.png", "three-2.png"} << true << "up to date";
        // rename keeps the first files and writes new ones with " (2)" before the extension.
        QTest::newRow("rename") << QStringList{"--on-conflict=rename"}
                                << QStringList{"three-1 (2).png", "three-1.png", "three-2 (2).png",
                                               "three-2.png"}
                                << true << "converted";
        QTest::newRow("skip, one tiff")
            << QStringList{"--on-conflict", "skip", "--format", "tiff", "--multipage"}
            << QStringList{"three.tiff"} << true << "up to date";
    }

    void onConflict() {
        QFETCH(QStringList, option);
        QFETCH(QStringList, secondNames);
        QFETCH(bool, sameFiles);
        QFETCH(QString, secondStatus);
        const QString out = path("out-conflict"), report = path("conflict.jsonl");
        QDir(out).removeRecursively();
        // The same arguments serve both runs, and one file at a time.
        const QStringList arguments =
            QStringList{"--output", out,   "--dpi",  "9", "--format", "png",
                        "--pages",  "1-2", "--jobs", "1", "--report", report} +
            option + QStringList{pdf("three.pdf"), pdf("twelve.pdf")};
        QCOMPARE(run(arguments).status, 0);
        // Maps each image path to its inode. The test takes an unchanged inode as a file left
        // alone and a changed one as a file replaced.
        const auto inodes = [&] {
            QMap<QString, qulonglong> found;
            QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                struct stat st {};
                if (::stat(QFile::encodeName(file).constData(), &st) == 0)
                    found.insert(file, st.st_ino);
            }
            return found;
        };
        const QMap<QString, qulonglong> first = inodes();
        const Run r = run(arguments);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(QDir(out + "/three").entryList(QDir::Files), secondNames);
        const QMap<QString, qulonglong> second = inodes();
        // Only the first run's files are checked; files that rename adds are not among them.
        for (auto it = first.begin(); it != first.end(); ++it)
            QCOMPARE(second.value(it.key()) == it.value(), sameFiles);
        // skip prints one "up to date" line per PDF on standard output; the other choices print
        // nothing.
        QCOMPARE(r.out, secondStatus == "up to date" ? pdf("three.pdf") + ": up to date\n" +
                                                           pdf("twelve.pdf") + ": up to date\n"
                                                     : QString());
        QFile lines(report);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QByteArray content = lines.readAll();
        // Exactly two matches: the report holds only the second run's two lines, each with the
        // expected status.
        QCOMPARE(content.count("\"status\":\"" + secondStatus.toUtf8() + "\""), qsizetype(2));
    }

    void passwordFromStdin_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("images");
        QTest::newRow("right") << QByteArray("secret\n") << 0 << 3;
        // The CR before the line break is not part of the password.
        QTest::newRow("right, CRLF") << QByteArray("secret\r\n") << 0 << 3;
        QTest::newRow("wrong") << QByteArray("guess\n") << 1 << 0;
    }

    void passwordFromStdin() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(int, images);
        const QString out = path("out-pw");
        QDir(out).removeRecursively();
        // The password is meant for the encrypted file; three.pdf is converted whatever the input.
        const Run r = run({"--output", out, "--password-stdin", "--dpi", "18", pdf("aes-256.pdf"),
                           pdf("three.pdf")},
                          input);
        QCOMPARE(r.status, status);
        QCOMPARE(int(QDir(out + "/aes-256").entryList(QDir::Files).size()), images);
        QCOMPARE(int(QDir(out + "/three").entryList(QDir::Files).size()), 3);
        // A wrong password fails only that file, with this one line.
        if (status != 0)
            QCOMPARE(r.err, pdf("aes-256.pdf") + ": wrong password\n");
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Each message is matched as part of standard error, not as the whole text.
        QTest::newRow("no files") << QStringList{"--dpi", "72"} << "no PDF files or folders given";
        QTest::newRow("password argument")
            << QStringList{"--password", "x", "a.pdf"} << "use --password-stdin";
        QTest::newRow("unknown option")
            << QStringList{"--fast", "a.pdf"} << "unknown option --fast";
        QTest::newRow("dpi 0") << QStringList{"--dpi", "0", "a.pdf"} << "--dpi must be";
        QTest::newRow("quality 101") << QStringList{"--quality=101", "a.pdf"} << "--quality must";
        QTest::newRow("format") << QStringList{"--format", "heic", "a.pdf"} << "unknown format";
        QTest::newRow("pages backwards") << QStringList{"--pages", "5-2", "a.pdf"} << "--pages";
        QTest::newRow("missing value") << QStringList{"a.pdf", "--output"} << "needs a value";
        QTest::newRow("mono png") << QStringList{"--mono", "--format", "png", "a.pdf"}
                                  << "--mono writes TIFF";
        // {name}.{ext} over a three-page PDF would give every page the same name.
        QTest::newRow("name without page")
            << QStringList{"--name", "{name}.{ext}", pdf("three.pdf")}
            << "gives every page of a PDF the same name";
        // With no subfolders, both PDFs would write p1.png and so on into one folder.
        QTest::newRow("names clash in one folder")
            << QStringList{"--no-subfolder",  "--name",         "p{page}.{ext}",  "--output",
                           path("out-clash"), pdf("three.pdf"), pdf("twelve.pdf")}
            << "would write images of the same names";
        QTest::newRow("unknown name field")
            << QStringList{"--name", "{nam}.{ext}", "a.pdf"} << "--name takes";
        QTest::newRow("transparent jpeg")
            << QStringList{"--transparent", "--format", "jpg", pdf("three.pdf")}
            << "--transparent needs colour PNG, TIFF, WebP, JPEG XL or AVIF";
        QTest::newRow("transparent grey png")
            << QStringList{"--transparent", "--gray", "--format", "png", pdf("three.pdf")}
            << "--transparent needs colour PNG, TIFF, WebP, JPEG XL or AVIF";
        QTest::newRow("lossless png")
            << QStringList{"--lossless", "--format", "png", pdf("three.pdf")}
            << "--lossless needs WebP or JPEG XL";
        QTest::newRow("lossless avif")
            << QStringList{"--lossless", "--format", "avif", pdf("three.pdf")}
            << "--lossless needs WebP or JPEG XL";
        QTest::newRow("page in one tiff")
            << QStringList{"--multipage", "--name", "{page}.{ext}", "a.pdf"} << "with --multipage";
        // A path under /proc that cannot be made into a folder.
        QTest::newRow("unusable output")
            << QStringList{"--output", "/proc/no-such/x", pdf("three.pdf")} << "cannot be used";
    }

    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run r = run(arguments);
        // Usage errors exit with 2 and end with a hint to the help.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.err.endsWith("Try 'pixolund convert --help'.\n"));
        // Nothing is written, not even the output folder.
        const qsizetype output = arguments.indexOf("--output");
        // When the arguments name an output folder, it must not exist afterwards.
        if (output >= 0 && output + 1 < arguments.size())
            QVERIFY(!QFileInfo::exists(arguments.at(output + 1)));
    }

    // "convert *.pdf" in a folder holding a file named like an option: the file never becomes
    // one. Given after "--" or as ./NAME it is converted like any other.
    void optionLookingFile_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("folders"); // made in out/
        // Here the argument reaches the program as a glob would hand it over, and a file of that
        // name exists in the working folder. The run is refused with 2 and no folder is made.
        QTest::newRow("as a glob gives it")
            << QStringList{"--output=evil.pdf", "a.pdf"} << 2 << QStringList{};
        // After "--" every argument is a file, so the option-like name gets its own folder in out.
        QTest::newRow("after --") << QStringList{"--", "--output=evil.pdf", "a.pdf"} << 0
                                  << QStringList{"--output=evil", "a"};
        QTest::newRow("as ./NAME")
            << QStringList{"./--output=evil.pdf"} << 0 << QStringList{"--output=evil"};
    }

    void optionLookingFile() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, folders);
        const QString work = path("option-like");
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QFile::copy(pdf("three.pdf"), work + "/--output=evil.pdf"));
        QVERIFY(QFile::copy(pdf("three.pdf"), work + "/a.pdf"));
        // The relative "out" and the files resolve against work.
        const Run r =
            run(QStringList{"--format", "png", "--dpi", "9", "--pages", "1", "--output", "out"} +
                    arguments,
                {}, {}, work);
        QCOMPARE(r.status, status);
        if (status == 2)
            QCOMPARE(r.err, QStringLiteral("pixolund convert: '--output=evil.pdf' is a PDF file "
                                           "here, not an option; to convert it, write "
                                           "'./--output=evil.pdf' or put -- before the files\n"
                                           "Try 'pixolund convert --help'.\n"));
        else
            QCOMPARE(r.err, QString());
        // No file named evil.pdf: the name never became an --output option.
        QVERIFY(!QFileInfo::exists(work + "/evil.pdf"));
        QStringList made = QDir(work + "/out").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(made, folders);
    }

    // In an output folder others can write, a PDF's folder that another user made first is
    // refused on that PDF's line, and the run goes on with the next file.
    void othersFolderIsRefused() {
        // Gives an empty path when the other-user setup cannot be made, and the test is then
        // skipped.
        const QString shared = FolderWithOthersEntries(path("others"), {"report/"});
        if (shared.isEmpty())
            QSKIP("another user's folder is needed: runs as root, and as nobody from root");
        QVERIFY(QDir().mkpath(path("others-src")));
        for (const char* name : {"report.pdf", "mine.pdf"})
            QVERIFY(QFile::copy(pdf("three.pdf"), path("others-src/") + name));
        const Run r = run({"--output", shared, "--format", "png", "--dpi", "9", "--pages", "1",
                           path("others-src/report.pdf"), path("others-src/mine.pdf")});
        // Only report.pdf's line is on standard error; mine.pdf is still converted.
        QCOMPARE(r.err, path("others-src/report.pdf") + ": " + shared +
                            "/report belongs to another user, in a folder others can write; "
                            "images are not written into it\n");
        QCOMPARE(r.status, 1);
        QCOMPARE(QDir(shared + "/report").entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(shared + "/mine").entryList(QDir::Files), QStringList{"mine-1.png"});
    }

    // A name holding a line break or a terminal's escape stays on its one line, quoted as ls
    // quotes it, on a terminal's progress lines as well.
    void namesInLines() {
        const QString work = path("names");
        QDir(work).removeRecursively();
        QVERIFY(QDir().mkpath(work));
        // Not PDFs: a line break, an escape sequence and an apostrophe in three names.
        const QStringList names = {"line1\nline2.pdf", "red\x1b[31m.pdf", "it's.pdf"};
        for (const QString& name : names) {
            QFile file(work + '/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a PDF");
        }
        QVERIFY(QFile::copy(pdf("three.pdf"), work + "/good\tname.pdf"));
        QProcess shell; // a terminal for the progress lines: script(1) gives one
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("TMPDIR", path("tmp"));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(work);
        // script -q runs quietly, -e passes the child's exit status on, and -c gives the command.
        // Its record of the session is thrown into /dev/null, and the command sees a terminal.
        shell.start("script",
                    {"-qec",
                     QStringLiteral("'%1' convert --format png --dpi 9 --pages 1 --output out "
                                    "--jobs 1 *.pdf")
                         .arg(PIXOLUND),
                     "/dev/null"});
        QVERIFY(shell.waitForFinished(120000));
        // 1 because the three non-PDF files fail.
        QCOMPARE(shell.exitCode(), 1);
        const QString out = QString::fromUtf8(shell.readAllStandardOutput());
        // Tab, line break and escape are quoted as $'\t', $'\n' and $'\033', and a name with an
        // apostrophe is put in double quotes. Lines from a terminal end in "\r\n".
        for (const QString& line :
             {"'" + work + "/good'$'\\t''name.pdf': done",
              "\"" + work + "/it's.pdf\": File Format is not Valid.",
              "'" + work + "/line1'$'\\n''line2.pdf': File Format is not Valid.",
              "'" + work + "/red'$'\\033''[31m.pdf': File Format is not Valid."})
            QVERIFY2(out.contains(line + "\r\n"), qPrintable(out));
        // The terminal's own control sequences are the progress line's erasing, nothing else.
        QCOMPARE(QString(out).remove("\r\x1b[K").count(QChar(0x1b)), 0);
    }

    // Answered by the launcher itself: no window, so no display needed.
    void versionWithoutDisplay() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        process.setProcessEnvironment(env);
        process.start(PIXOLUND, {"--version"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // Exactly one line, "Pixolund" and three dot-separated numbers.
        QVERIFY(QRegularExpression("^Pixolund \\d+\\.\\d+\\.\\d+\n$")
                    .match(QString::fromLocal8Bit(process.readAllStandardOutput()))
                    .hasMatch());
    }

    // Defaults come from the stored options; --save-options stores the ones used.
    void storedOptions() {
        const QString out = path("out-stored");
        // The options stored here (GIF, 18 dpi, page 1, out-stored) are the only ones the next run
        // gets.
        Run r = run({"--save-options", "--output", out, "--format", "gif", "--dpi", "18", "--pages",
                     "1-1", pdf("twelve.pdf")});
        QCOMPARE(r.status, 0);
        QDir(out).removeRecursively();
        r = run({pdf("three.pdf")});
        QCOMPARE(r.status, 0);
        // At 18 dpi page 1 is 612 / 4 = 153 by 792 / 4 = 198.
        QCOMPARE(images(out), QStringList{"three-1.gif GIF 153 198 P 0 0 colour"});
    }

    // The window's rule for a stored quality that is no number (75) holds here too.
    void storedQualityNoNumber() {
        const QString reference = path("out-q75"), stored = path("out-qhigh");
        // Stores JPG at quality 75 and writes the reference images.
        QCOMPARE(run({"--save-options", "--format", "jpg", "--quality", "75", "--output", reference,
                      pdf("three.pdf")})
                     .status,
                 0);
        QString settings;
        // The first .ini below the data folder is taken as the stored settings.
        QDirIterator it(path("data"), {"*.ini"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        settings = it.next();
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll();
        file.close();
        QVERIFY(content.contains("JPEGQuality=75"));
        // The stored quality is replaced by a word that is no number.
        content.replace("JPEGQuality=75", "JPEGQuality=high");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();

        const Run r = run({"--output", stored, pdf("three.pdf")});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        const QStringList names = QDir(reference + "/three").entryList(QDir::Files);
        QVERIFY(!names.isEmpty());
        // Same names and identical bytes: the unreadable quality was taken as 75.
        QCOMPARE(QDir(stored + "/three").entryList(QDir::Files), names);
        for (const QString& name : names) {
            QFile a(reference + "/three/" + name), b(stored + "/three/" + name);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY(a.readAll() == b.readAll());
        }
    }

    // A Lossless stored by --save-options applies only when the command says nothing about it:
    // --lossy, or a --quality without --lossless, writes lossy WebP (a "VP8 " chunk, not "VP8L").
    void storedLossless_data() {
        QTest::addColumn<QStringList>("option");
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("nothing said: the stored choice") << QStringList{} << QByteArray("VP8L");
        QTest::newRow("--quality 80") << QStringList{"--quality", "80"} << QByteArray("VP8 ");
        QTest::newRow("--lossy") << QStringList{"--lossy"} << QByteArray("VP8 ");
        QTest::newRow("--quality 80 --lossless")
            << QStringList{"--quality", "80", "--lossless"} << QByteArray("VP8L");
        QTest::newRow("--lossless --lossy: the last one")
            << QStringList{"--lossless", "--lossy"} << QByteArray("VP8 ");
    }

    void storedLossless() {
        QFETCH(QStringList, option);
        QFETCH(QByteArray, chunk);
        // Settings of its own, so the stored Lossless reaches no other test.
        const QMap<QString, QString> own{{"XDG_DATA_HOME", path("data-lossless")}};
        const QString out = path("out-lossless-stored");
        QDir(out).removeRecursively();
        const QStringList common{"--output", out, "--format", "webp", "--dpi", "9", "--pages", "1"};
        // The first run stores Lossless; the second gives only the row's options on top of the
        // common ones.
        Run r = run(QStringList{"--save-options", "--lossless"} + common +
                        QStringList{pdf("three.pdf")},
                    {}, own);
        QCOMPARE(r.status, 0);
        r = run(common + option + QStringList{pdf("three.pdf")}, {}, own);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QFile image(out + "/three/three-1.webp");
        QVERIFY(image.open(QIODevice::ReadOnly));
        // In a WebP file bytes 12 to 15 name the first chunk after the RIFF header: "VP8L" for
        // lossless, "VP8 " for lossy.
        QCOMPARE(image.readAll().mid(12, 4), chunk);
    }

    // Without a usable engine cache the run stops with a message and writes nothing through
    // what stands at the cache's place.
    void unusableEngineCache_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link") << "link";
    }

    void unusableEngineCache() {
        QFETCH(QString, kind);
        // file: the cache home itself is a regular file. link: the engine's place in the cache is
        // a link into elsewhere.
        const QString cacheHome = path("cache-" + kind), elsewhere = path("elsewhere-" + kind);
        QDir().mkpath(elsewhere);
        if (kind == "file") {
            QVERIFY(QFile::copy(pdf("three.pdf"), cacheHome));
        } else {
            QVERIFY(QDir().mkpath(cacheHome + "/pixolund"));
            QVERIFY(QFile::link(elsewhere, cacheHome + "/pixolund/engine"));
        }
        const QString out = path("out-cache");
        const Run r = run({"--output", out, pdf("three.pdf")}, {}, {{"XDG_CACHE_HOME", cacheHome}});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("the renderer cannot be set up"), qPrintable(r.err));
        // Nothing was written through the link.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QCOMPARE(QDir(out + "/three").entryList(QDir::Files), QStringList());
    }

    // Files side by side give what one after another gives: the same images under the same
    // names (same-named PDFs in list order), the same failure lines.
    void jobsGiveTheSameOutput() {
        QDir().mkpath(path("again"));
        // A copy of twelve.pdf named three.pdf, so two inputs give images of the same names.
        QFile::copy(pdf("twelve.pdf"), path("again/three.pdf"));
        const QStringList inputs = {pdf("three.pdf"),        pdf("damaged.pdf"), pdf("twelve.pdf"),
                                    path("again/three.pdf"), pdf("aes-256.pdf"), path("folder")};
        // Index 0 holds one file at a time and index 1 three at a time: each run's images by
        // relative path, and its sorted failure lines.
        QMap<QString, QByteArray> outputs[2];
        QStringList failures[2];
        const char* const jobs[] = {"1", "3"};
        for (int k = 0; k < 2; ++k) {
            const QString out = path(QStringLiteral("out-jobs-%1").arg(jobs[k]));
            QDir(out).removeRecursively();
            const Run r = run(QStringList{"--jobs", jobs[k], "--format", "png", "--dpi", "18",
                                          "--pages", "1-", "--output", out} +
                              inputs);
            QCOMPARE(r.status, 1);
            failures[k] = r.err.split('\n', Qt::SkipEmptyParts);
            failures[k].sort();
            QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                // The key is the path below out, starting with '/'.
                outputs[k].insert(file.fileName().mid(out.size()), file.readAll());
            }
        }
        QCOMPARE(failures[1], failures[0]);
        // Two failures, damaged.pdf and aes-256.pdf, the latter because no password is given.
        QCOMPARE(failures[0].size(), 2);
        QCOMPARE(outputs[1].keys(), outputs[0].keys());
        // The second "three", a twelve-page copy listed later, goes to "three (2)"; page 12 there
        // shows which input it came from.
        QVERIFY(outputs[0].contains("/three (2)/three-12.png"));
        // Every file's bytes match between the two runs.
        QVERIFY(outputs[1] == outputs[0]);
    }

    // Ctrl-C and SIGTERM stop the run: the complete images stay, no partial file and no working
    // folder are left behind.
    void interrupted_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("jobs");
        QTest::newRow("Ctrl-C") << int(SIGINT) << "1";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "1";
        QTest::newRow("Ctrl-C, files side by side") << int(SIGINT) << "2";
    }

    void interrupted() {
        QFETCH(int, signal);
        QFETCH(QString, jobs);
        const QString slow = path("eight.pdf");
        if (!QFileInfo::exists(slow)) {
            // Made once and reused by each row.
            QVERIFY(MakeFixturePdf(FIXTURE_SCRIPT, slow, "eight_with_heavy_fifth()"));
        }
        const QString out = path("out-interrupted");
        QDir(out).removeRecursively();
        QProcess process;
        startConvert(process, {"--jobs", jobs, "--format", "png", "--dpi", "72", "--pages", "1-8",
                               "--output", out, slow, pdf("twelve.pdf")});
        QVERIFY(process.waitForStarted());
        // The fifth page holds the run up once the first four are written.
        QTRY_VERIFY_WITH_TIMEOUT(
            QDir(out + "/eight").entryList({"eight-4.png"}, QDir::Files).size() == 1 &&
                (jobs == "1" || QDir(out + "/twelve").entryList(QDir::Files).size() == 8),
            60000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(10000));
        // The program catches the signal and ends itself, with exit code 128 plus the signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        QVERIFY(QString::fromLocal8Bit(process.readAllStandardError()).contains("interrupted"));
        QStringList left;
        QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << QFileInfo(it.next()).fileName();
        // No hidden working file and no ".part" file is left.
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(".") && !name.endsWith(".part"), qPrintable(name));
        QVERIFY(left.contains("eight-1.png"));
        // One by one, the second file never started; side by side it was converted whole.
        if (jobs == "1")
            QVERIFY(!QFileInfo::exists(out + "/twelve"));
        else
            QCOMPARE(QDir(out + "/twelve").entryList(QDir::Files).size(), 8);
    }

    // An engine streaming small pages keeps the command busy reading; a signal must still end
    // the file in hand at once, and no image may be completed after the command has ended.
    void interruptedWhileStreaming() {
        const QString many = manyPages();
        QVERIFY(!many.isEmpty());
        const QString out = path("out-streaming");
        QDir(out).removeRecursively();
        QProcess process;
        startConvert(process,
                     {"--format", "png", "--dpi", "36", "--pages", "1-", "--output", out, many});
        QVERIFY(process.waitForStarted());
        const auto images = [&] { return QDir(out + "/many").entryList(QDir::Files); };
        // Once at least 100 images exist, SIGINT must end the run within a second.
        QTRY_VERIFY_WITH_TIMEOUT(images().size() >= 100, 60000);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        const QStringList atEnd = images();
        // Fewer than all 4000 pages were written.
        QVERIFY(atEnd.size() < 4000);
        for (const QString& name : atEnd)
            QVERIFY2(!name.startsWith(".") && !name.endsWith(".part"), qPrintable(name));
        // After 300 ms the list must be unchanged: no image is finished after exit.
        QTest::qWait(300);
        QCOMPARE(images(), atEnd);
    }

    // An engine killed part-way through a file: the file fails, and the report counts exactly
    // the complete images left on disk.
    void engineKilledMidFile() {
        const QString many = manyPages();
        QVERIFY(!many.isEmpty());
        const QString out = path("out-killed"), report = path("killed.jsonl");
        QDir(out).removeRecursively();
        QProcess process;
        startConvert(process, {"--format", "png", "--dpi", "36", "--pages", "1-", "--report",
                               report, "--output", out, many});
        QVERIFY(process.waitForStarted());
        const auto images = [&] {
            return QDir(out + "/many").entryList(QDir::Files | QDir::NoDotAndDotDot);
        };
        QTRY_VERIFY_WITH_TIMEOUT(images().size() >= 50, 60000);
        // Only the engine processes that are children of this run are killed, so other runs on the
        // machine are left alone.
        const QList<pid_t> engines = ChildrenNamed(pid_t(process.processId()), ENGINE_NAME);
        QVERIFY(!engines.isEmpty());
        for (const pid_t engine : engines)
            ::kill(engine, SIGKILL);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QStringList left = images();
        // At least the 50 seen before the kill and fewer than all 4000, with only finished names
        // left.
        QVERIFY(left.size() >= 50 && left.size() < 4000);
        for (const QString& name : left)
            QVERIFY2(name.startsWith("many-") && name.endsWith(".png"), qPrintable(name));
        QFile lines(report);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QJsonObject line = QJsonDocument::fromJson(lines.readLine()).object();
        QCOMPARE(line.value("status").toString(), QString("failed"));
        QCOMPARE(line.value("pages").toInt(), 4000);
        // The report counts exactly the images left on disk, and the whole document's pages.
        QCOMPARE(line.value("images").toInt(), left.size());
    }

    // --save-options never writes through a settings file that is a link, and says so.
    void saveOptionsRefusesLink() {
        // Relies on the .ini that an earlier --save-options run left under data.
        QDirIterator it(path("data"), {"*.ini"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const QString settings = it.next();
        const QString foreign = path("foreign.ini");
        QFile::remove(foreign);
        // The real settings are moved aside and replaced by a link to them.
        QVERIFY(QFile::rename(settings, foreign));
        QVERIFY(QFile::link(foreign, settings));
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        const Run r =
            run({"--save-options", "--dpi", "19", "--output", path("out-link"), pdf("three.pdf")});
        // Status 1 and a message naming the link. The file behind it keeps its bytes and the link
        // stays a link; both are then put back for later slots.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("symbolic link"), qPrintable(r.err));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        QVERIFY(QFileInfo(settings).isSymLink());
        QVERIFY(QFile::remove(settings));
        QVERIFY(QFile::rename(foreign, settings));
    }

    // A name in another encoding is named for what it is, not as a missing file.
    void nameNotUtf8() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("TMPDIR", path("tmp"));
        // A UTF-8 locale, so the byte 0xe4 in the name cannot be read as text.
        env.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(env);
        // Latin-1 "ä" (0xe4) is no UTF-8; the shell hands the byte over as it is.
        process.start("/bin/sh", {"-c",
                                  "exec \"$0\" convert --output \"$1\" \"$1/caf$(printf "
                                  "'\\344').pdf\"",
                                  PIXOLUND, path("out-latin1")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains("not valid UTF-8"), qPrintable(err));
    }

    void helpAndVersion() {
        Run r = run({"--help"});
        QCOMPARE(r.status, 0);
        for (const char* option :
             {"--password-stdin", "--pages LIST", "odd, even, last", "--report FILE",
              "--on-conflict WHAT", "--width N", "--height N", "--scale-to N", "--name TEMPLATE",
              "{page:03}", "--next-to-source", "--no-subfolder", "--transparent",
              "webp, jxl or avif", "WebP or JPEG XL without loss", "--lossy", "[--] FILE",
              "  --                  the options end"})
            QVERIFY2(r.out.contains(option), option);
        r = run({"--version"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("Pixolund 1.0.0\n"));
    }
};

} // namespace

QTEST_GUILESS_MAIN(TestConvertCommand)
#include "tst_convertcmd.moc"
