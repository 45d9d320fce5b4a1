// The preview of a file's first page: Space on a row and a rest of the mouse on its name show it,
// drawn by the real rendering package on real PDFs; Space again, Escape and moving away hide it.

#include "fixtures.h"

#include "engine/pagepreview.h"
#include "ui/filelist.h"
#include "ui/mainform.h"
#include "ui/previewpopup.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

constexpr int DrawingMs = 60000; // the first picture waits for the package and the engine

QLabel* Picture(const Windows& w) {
    return w.main->previewPopup()->picture();
}

int LongSide(const Windows& w) {
    const QPixmap pixmap = Picture(w)->pixmap();
    return qMax(pixmap.width(), pixmap.height());
}

// The popup is large enough for the picture.
bool WholeInView(const Windows& w) {
    return Picture(w)->isVisible() && Picture(w)->size() == Picture(w)->pixmap().size();
}

void PressSpace(const Windows& w, int row) {
    w.main->ListView1->setCurrentCell(row, ColumnSize);
    QTest::keyClick(w.main->ListView1, Qt::Key_Space);
}

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void spaceTogglesPreview();
    void hoverShowsPreview();

private:
    std::unique_ptr<PdfFixtures> m_pdfs;
};

void TestPreview::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    m_pdfs = std::make_unique<PdfFixtures>();
    QVERIFY(m_pdfs->ok());
}

void TestPreview::spaceTogglesPreview() {
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    w.add({m_pdfs->pdf("three.pdf"), m_pdfs->pdf("aes-256.pdf"), m_pdfs->pdf("not-a-pdf.pdf")});
    QCOMPARE(w.states(), QStringList({StateTrue, StateProtected, StateFalse}));
    w.main->CloseBalloonTip();
    w.main->activateWindow();
    w.main->ListView1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w.main->ListView1);
    TPreviewPopup* popup = w.main->previewPopup();
    QCOMPARE(popup->accessibleName(), QStringLiteral("Preview"));

    const struct {
        int row;
        bool unlock;         // first as the unlock leaves the row: its password, its state
        const char* failure; // null: a picture
    } cases[] = {
        {0, false, nullptr},
        {1, false, "No preview: the file is locked"},
        {1, true, nullptr},
        {2, false, "No preview: the file could not be read"},
    };
    for (const auto& c : cases) {
        const QString where = QStringLiteral("row %1").arg(c.row);
        if (c.unlock) {
            TPdffile* entry = PdfFileList->at(c.row);
            entry->setPassword(QStringLiteral("secret"));
            entry->setProbeResult(QStringLiteral("3"), StateUnprotected, QString());
        }
        PressSpace(w, c.row);
        QVERIFY2(popup->isVisible(), qPrintable(where));
        QCOMPARE(popup->findChild<QLabel*>("PreviewCaption")->text(),
                 PdfFileList->at(c.row)->FileName());
        if (c.failure) {
            QCOMPARE(Picture(w)->text(), QString::fromUtf8(c.failure));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!Picture(w)->pixmap().isNull(), DrawingMs);
            QVERIFY2(qAbs(LongSide(w) - 200) <= 2, qPrintable(where));
            QVERIFY2(WholeInView(w), qPrintable(where));
        }
        PressSpace(w, c.row);
        QVERIFY2(!popup->isVisible(), qPrintable(where));
    }

    // Kept for the session: shown again without drawing again.
    const int draws = w.main->previewer()->drawCount();
    QCOMPARE(draws, 2);
    PressSpace(w, 0);
    QTRY_VERIFY(!Picture(w)->pixmap().isNull());
    QCOMPARE(w.main->previewer()->drawCount(), draws);
    QTest::keyClick(w.main.get(), Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    // The list's other keys are left alone: Delete still removes the row.
    w.main->ListView1->selectRow(2);
    QTest::keyClick(w.main->ListView1, Qt::Key_Delete);
    QCOMPARE(w.main->ListView1->rowCount(), 2);
}

void TestPreview::hoverShowsPreview() {
    Windows w;
    w.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    w.add({m_pdfs->pdf("twelve.pdf")});
    w.main->CloseBalloonTip();
    QWidget* viewport = w.main->ListView1->viewport();
    TPreviewPopup* popup = w.main->previewPopup();

    const QPoint name = w.centre(0, ColumnFileName);
    QTest::mouseMove(viewport, name);
    w.main->ListView1MouseMove(name);
    QTRY_VERIFY_WITH_TIMEOUT(!Picture(w)->pixmap().isNull(), DrawingMs);
    QVERIFY(popup->isVisible());
    // Page 1 of twelve.pdf is 144 x 72 points.
    QCOMPARE(Picture(w)->pixmap().size(), QSize(200, 100));
    QVERIFY(WholeInView(w));
    // The name's whole text still shows as its tip, clear of the popup.
    QTRY_VERIFY(QToolTip::isVisible());
    for (const QWidget* tip : QApplication::topLevelWidgets()) {
        if (tip->inherits("QTipLabel") && tip->isVisible())
            QVERIFY(!tip->geometry().intersects(popup->geometry()));
    }

    // Moving on to the size hides it.
    const QPoint size = w.centre(0, ColumnSize);
    QTest::mouseMove(viewport, size);
    w.main->ListView1MouseMove(size);
    QVERIFY(!popup->isVisible());
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
