#include "ui/previewpopup.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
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
    m_picture->setWordWrap(true);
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
    m_picture->setPixmap(QPixmap());
    m_picture->setText(QStringLiteral("Drawing preview\u2026"));
    Place();
    show();
    raise();
}

void TPreviewPopup::ShowPicture(const QImage& image) {
    m_picture->setText(QString());
    m_picture->setPixmap(QPixmap::fromImage(image));
    Place();
}

void TPreviewPopup::ShowFailure(const QString& reason) {
    m_picture->setPixmap(QPixmap());
    m_picture->setText(QStringLiteral("No preview: ") + reason);
    Place();
}

void TPreviewPopup::Place() {
    adjustSize();
    // Right of the name cell, level with its row; on the left where the screen ends, and never
    // below the screen's foot.
    QPoint at(m_cell.right() + Gap, m_cell.top());
    const QScreen* screen = QGuiApplication::screenAt(m_cell.center());
    if (screen != nullptr) {
        const QRect room = screen->availableGeometry();
        if (at.x() + width() > room.right())
            at.setX(qMax(room.left(), m_cell.left() - Gap - width()));
        at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() - height())));
    }
    move(at);
}
