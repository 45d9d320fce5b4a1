#pragma once

#include <QRect>
#include <QWidget>

class QImage;
class QLabel;

// A small picture of a file's first page beside its row, with the file name below it, or a line
// saying it is being drawn or why there is none. Like a tooltip it never takes the focus.
class TPreviewPopup : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewPopup(QWidget* parent);

    // Shows "Drawing preview…" for the file whose name cell lies at `cell` (screen coordinates).
    void ShowDrawing(const QString& name, const QRect& cell);
    void ShowPicture(const QImage& image);
    void ShowFailure(const QString& reason);

    QLabel* picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void ShowText(const QString& text);
    void Place();

    QLabel* m_picture = nullptr;
    QLabel* m_caption = nullptr;
    QRect m_cell;
};
