// Page previews drawn by the real rendering library on fixture PDFs.

#include "engine/pagepreview.h"
#include "engine/provisioning/provisioning.h"
#include "engine/renderfiles.h"
#include "tests/common/fixturepdfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// As in the window, the library spawns its engine from whichever thread calls it, and threads
// start after that; the engine is a program of its own, so no child runs our code. Qt is not
// built with ThreadSanitizer: only our instrumented accesses are judged.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1 die_after_fork=0";
}

class TestPagePreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void draw_data();
    void draw();
    void keptForTheSession();
    void idleEngineEnds();

private:
    QString pdf(const QString& name) const { return m_dir.filePath("pdf/" + name); }
    QTemporaryDir m_dir;
};

void TestPagePreview::initTestCase() {
    QVERIFY(MakeFixturePdfs(FIXTURE_SCRIPT, m_dir.filePath("pdf")));
    // The library and its companion as the build leaves them, already unpacked.
    LibraryDir = QStringLiteral(RENDER_LIB_DIR "/");
    PackageCheck();
    QVERIFY(RenderFilesPresent());
}

void TestPagePreview::draw_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QSize>("size"); // empty: no picture
    // Page 1 of three.pdf is 612 x 792 points.
    QTest::newRow("plain") << "three.pdf"
                           << "" << QSize(155, 200);
    QTest::newRow("unlocked") << "aes-256.pdf"
                              << "secret" << QSize(155, 200);
    QTest::newRow("locked") << "aes-256.pdf"
                            << "" << QSize();
    QTest::newRow("not a PDF") << "not-a-pdf.pdf"
                               << "" << QSize();
    QTest::newRow("missing") << "missing.pdf"
                             << "" << QSize();
}

void TestPagePreview::draw() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QSize, size);
    const PagePreview preview = DrawPagePreview(pdf(name), password, 200);
    if (size.isEmpty()) {
        QVERIFY(preview.image.isNull());
        QVERIFY(!preview.error.isEmpty());
        return;
    }
    QVERIFY2(preview.error.isEmpty(), qPrintable(preview.error));
    QVERIFY(qAbs(preview.image.width() - size.width()) <= 1);
    QCOMPARE(preview.image.height(), size.height());
}

void TestPagePreview::keptForTheSession() {
    PagePreviewer previewer(200);
    QSignalSpy ready(&previewer, &PagePreviewer::ready);
    const QString path = pdf("three.pdf");
    for (int round = 1; round <= 2; ++round) {
        const int ticket = previewer.request(path, QString());
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), round, 60000);
        QCOMPARE(ready.last().at(0).toInt(), ticket);
        QCOMPARE(ready.last().at(1).value<QImage>().height(), 200);
    }
    QCOMPARE(previewer.drawCount(), 1);
    // Changed on disk: drawn anew.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                             QFileDevice::FileModificationTime));
    file.close();
    previewer.request(path, QString());
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 3, 60000);
    QCOMPARE(previewer.drawCount(), 2);
}

// The engines this process started that still run.
static QList<qint64> runningEngines() {
    QList<qint64> engines;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1 && text.contains("(pxrender)") && fields[0] != "Z" &&
            fields[1].toLongLong() == QCoreApplication::applicationPid())
            engines.append(pid.toLongLong());
    }
    return engines;
}

// The engine that drew a preview ends once it has been idle a few seconds: it may hold the
// memory of a heavy page.
void TestPagePreview::idleEngineEnds() {
    const QList<qint64> before = runningEngines();
    PagePreviewer previewer(200);
    QSignalSpy ready(&previewer, &PagePreviewer::ready);
    previewer.request(pdf("three.pdf"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 60000);
    QElapsedTimer idle;
    idle.start();
    const auto started = [&] {
        QList<qint64> fresh = runningEngines();
        fresh.removeIf([&](qint64 pid) { return before.contains(pid); });
        return fresh;
    };
    QCOMPARE(started().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(started().isEmpty(), 10000);
    QVERIFY2(idle.elapsed() < 5000, QByteArray::number(idle.elapsed()).constData());
}

QTEST_GUILESS_MAIN(TestPagePreview)
#include "tst_pagepreview.moc"
