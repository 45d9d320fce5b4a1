#include "ui/previewpopup.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr int Gap = 6;         // between the name cell and the popup
constexpr int TextWidth = 220; // a little over the picture's longer side: texts wrap there

} // namespace

TPreviewPopup::TPreviewPopup(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("PreviewPopup"));
    setAccessibleName(QStringLiteral("Preview"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The tooltip colours of the program's look, so the popup reads as the name's own tip.
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);

    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("PreviewPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setTextFormat(Qt::PlainText);
    m_picture->setForegroundRole(QPalette::ToolTipText);
    m_picture->setMaximumWidth(TextWidth);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("PreviewCaption"));
    m_caption->setAlignment(Qt::AlignHCenter);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setMaximumWidth(TextWidth);
    m_caption->setForegroundRole(QPalette::ToolTipText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 4);
    layout->setSpacing(3);
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    layout->addWidget(m_caption);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TPreviewPopup::ShowDrawing(const QString& name, const QRect& cell) {
    m_cell = cell;
    m_caption->setText(name);
    ShowText(QStringLiteral("Drawing preview\u2026"));
    Place();
    show();
    raise();
}

void TPreviewPopup::ShowPicture(const QImage& image) {
    // A label that wraps asks its height of the width, which a picture has none for: it would
    // shrink to nothing.
    m_picture->setWordWrap(false);
    m_picture->setPixmap(QPixmap::fromImage(image));
    Place();
}

void TPreviewPopup::ShowFailure(const QString& reason) {
    ShowText(QStringLiteral("No preview: ") + reason);
    Place();
}

void TPreviewPopup::ShowText(const QString& text) {
    m_picture->setWordWrap(true);
    m_picture->setText(text);
}

void TPreviewPopup::paintEvent(QPaintEvent* /*e*/) {
    // A tooltip's thin border, which a frameless window lacks.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TPreviewPopup::Place() {
    adjustSize();
    // Right of the name cell, level with its row; on the left where the screen ends.
    QRect place(QPoint(m_cell.right() + Gap, m_cell.top()), size());
    const QScreen* screen = QApplication::screenAt(m_cell.center());
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect();
    if (room.isValid() && place.right() > room.right())
        place.moveLeft(qMax(room.left(), m_cell.left() - Gap - width()));
    // The name's whole-text tip stays readable: below it, or above it at the screen's foot.
    for (const QWidget* tip : QApplication::topLevelWidgets()) {
        if (tip == this || !tip->isVisible() || !tip->inherits("QTipLabel") ||
            !tip->geometry().intersects(place))
            continue;
        place.moveTop(tip->geometry().bottom() + Gap);
        if (room.isValid() && place.bottom() > room.bottom())
            place.moveBottom(qMin(m_cell.top(), tip->geometry().top()) - Gap);
    }
    if (room.isValid())
        place.moveTop(qBound(room.top(), place.top(), qMax(room.top(), room.bottom() - height())));
    move(place.topLeft());
}
