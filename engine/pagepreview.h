#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <mutex>

class RenderCall;

struct PagePreview {
    QImage image;  // null on failure
    QString error; // why not, in a few words; empty with an image
    int code = 0;  // errno of a failed call to the library, else 0
};

// Lets another thread end a preview being drawn and any it would draw after.
class PreviewStop {
public:
    // Any thread; the drawing returns within a tenth of a second. Only the preview's own call is
    // cancelled: a conversion drawing meanwhile goes on.
    void stop();
    bool stopped() const;

private:
    friend PagePreview DrawPagePreview(const QString&, const QString&, int, PreviewStop*);
    mutable std::mutex m_mutex;
    bool m_stopped = false;
    RenderCall* m_call = nullptr; // set while a call runs, the library loaded
};

// Page 1 of a PDF with `longSide` pixels on its longer side, drawn by the rendering library in
// LibraryDir the way a conversion draws (its time and memory limits, its confined engine) into
// a private temporary folder, which is gone again on return. An empty password is none. Blocks;
// never on the GUI thread, which may have to unpack the package meanwhile.
PagePreview DrawPagePreview(const QString& pdfPath, const QString& password, int longSide,
                            PreviewStop* stop = nullptr);

// Previews for the window: drawn on threads of their own and kept for the session, one for each
// file as it is on disk (path, time of change, size) and password. Lives on the GUI thread.
class PagePreviewer : public QObject {
    Q_OBJECT

public:
    explicit PagePreviewer(int longSide, QObject* parent = nullptr);
    ~PagePreviewer() override;
    PagePreviewer(const PagePreviewer&) = delete;
    PagePreviewer& operator=(const PagePreviewer&) = delete;

    // Asks for the preview of a file; ready() follows with the number returned, queued even for
    // a kept one. A newer request makes an older one that has not started yet give up. With
    // `mayDraw` false a preview not kept already fails instead of being drawn.
    int request(const QString& path, const QString& password, bool mayDraw = true);

    // How many previews the engine has been asked to draw: the misses of the cache.
    int drawCount() const { return m_draws.load(); }

signals:
    void ready(int ticket, const QImage& image, const QString& error);

private:
    void work(int ticket, const QString& path, const QString& password, bool mayDraw);
    void deliver(const QList<int>& tickets, const PagePreview& preview);

    const int m_longSide;
    std::atomic<int> m_latest{0};
    std::atomic<int> m_draws{0};
    PreviewStop m_stop;
    std::mutex m_mutex; // guards the two below
    QCache<QString, PagePreview> m_kept;
    QHash<QString, QList<int>> m_drawing; // key being drawn -> the tickets waiting for it
    QThreadPool m_pool;                   // last: ends first
};
