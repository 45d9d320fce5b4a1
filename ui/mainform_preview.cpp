// The preview of a file's first page: after a short rest of the mouse on its name, or Space.
#include "engine/pagepreview.h"
#include "engine/pdffile.h"
#include "ui/filelist.h"
#include "ui/mainform.h"
#include "ui/previewpopup.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>

namespace {

constexpr int PreviewLongSide = 200;
// As long as a tooltip takes: a mouse passing over the list draws nothing.
constexpr int HoverDelayMs = 500;

} // namespace

void TMainForm::SetUpPreview() {
    m_previewer = std::make_unique<PagePreviewer>(PreviewLongSide);
    connect(m_previewer.get(), &PagePreviewer::ready, this, &TMainForm::PreviewReady);
    m_previewPopup = new TPreviewPopup(this);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(HoverDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, [this] { ShowPreview(m_hoverRow); });

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), ListView1);
    space->setContext(Qt::WidgetShortcut);
    connect(space, &QShortcut::activated, this, &TMainForm::TogglePreview);
    // The popup names a row by its place: any change of rows or scrolling leaves it wrong, and
    // another file may now lie under the pointer.
    const auto rowsMoved = [this] {
        m_hoverRow = -1;
        HidePreview();
    };
    QAbstractItemModel* rows = ListView1->model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, rowsMoved);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, rowsMoved);
    connect(rows, &QAbstractItemModel::modelReset, this, rowsMoved);
    connect(ListView1->verticalScrollBar(), &QScrollBar::valueChanged, this, rowsMoved);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    HidePreview();
            });
}

void TMainForm::TogglePreview() {
    if (m_previewPopup->isVisible())
        HidePreview();
    else
        ShowPreview(ListView1->currentRow());
}

void TMainForm::HidePreview() {
    m_previewTimer->stop();
    m_previewTicket = 0;
    m_previewPopup->hide();
}

void TMainForm::HoverPreview(int row) {
    if (row == m_hoverRow)
        return;
    m_hoverRow = row;
    HidePreview();
    if (row >= 0)
        m_previewTimer->start();
}

void TMainForm::ShowPreview(int row) {
    m_previewTimer->stop();
    const TPdffile* entry = row >= 0 && PdfFileList ? PdfFileList->at(row) : nullptr;
    if (entry == nullptr || m_previewer == nullptr)
        return;
    const QModelIndex name = ListView1->model()->index(row, ColumnFileName);
    ListView1->scrollTo(name);
    const QRect cell = ListView1->visualRect(name);
    m_previewPopup->ShowDrawing(
        entry->FileName(), QRect(ListView1->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
    m_previewTicket = 0;
    if (entry->State() == StateProtected) {
        m_previewPopup->ShowFailure(QStringLiteral("the file is locked"));
        return;
    }
    if (entry->State() == StateFalse) {
        m_previewPopup->ShowFailure(QStringLiteral("the file could not be read"));
        return;
    }
    // Drawn during a run too: the preview's call has its own progress and cancel.
    m_previewTicket = m_previewer->request(entry->FilePath(), entry->Password());
}

void TMainForm::PreviewReady(int ticket, const QImage& image, const QString& error) {
    if (ticket != m_previewTicket || !m_previewPopup->isVisible())
        return;
    m_previewTicket = 0;
    if (image.isNull())
        m_previewPopup->ShowFailure(error);
    else
        m_previewPopup->ShowPicture(image);
}
