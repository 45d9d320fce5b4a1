#include "engine/pagepreview.h"

#include "conversion/formats.h"
#include "engine/rendercall.h"
#include "engine/renderfiles.h"
#include "engine/renderlibrary.h"
#include "platform/errors.h"
#include "platform/text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <exception>

namespace {

// Enough for a long list hovered row by row; a preview is a few hundred kilobytes at most.
constexpr int KeptPreviews = 200;
// A drawing thread idle this long ends, and the engine it kept ends with it: after a heavy page
// that engine may hold hundreds of megabytes, and the next hover starts a fresh one quickly.
constexpr int IdleThreadMs = 3000;

PagePreview Failure(const QString& why, int code = 0) {
    return {QImage(), why, code};
}

// The file as it is on disk now and the password, which is never kept in the clear; empty when
// the file is not there.
QString PreviewKey(const QString& path, const QString& password) {
    const QFileInfo info(path);
    if (!info.isFile())
        return QString();
    const QByteArray secret =
        password.isEmpty()
            ? QByteArray()
            : QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex();
    return info.absoluteFilePath() + QLatin1Char('\n') +
           QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n') +
           QString::number(info.size()) + QLatin1Char('\n') + QString::fromLatin1(secret);
}

} // namespace

void PreviewStop::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (m_call)
        m_call->Cancel();
}

bool PreviewStop::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

PagePreview DrawPagePreview(const QString& pdfPath, const QString& password, int longSide,
                            PreviewStop* stop) {
    try {
        AwaitRenderFiles([stop] { return stop && stop->stopped(); });
    } catch (const std::exception& e) {
        return Failure(QString::fromUtf8(e.what()));
    }
    const RenderLibrary library(RenderLibraryPath());
    if (!library.handle())
        return Failure(QStringLiteral("the rendering library could not be loaded"));
    const CallEntries entries = CallEntries::Of(library);
    if (!entries.complete())
        return Failure(QStringLiteral("the rendering library is incomplete"));

    const QTemporaryDir folder;
    if (!folder.isValid())
        return Failure(folder.errorString());
    // The template names the image exactly, whatever the PDF is called.
    const QString target = folder.filePath(QStringLiteral("preview.png"));
    pxraster::Request request;
    request.pdfPath = platform::toAnsi(pdfPath).toStdString();
    request.targetPath = platform::toAnsi(target).toStdString();
    request.hasPassword = !password.isEmpty();
    request.password = platform::toAnsi(password).toStdString();
    request.format = pxformat::kOutputFormats[size_t(pxformat::formatIndex("png"))].id;
    // The resolution only stands in: the longer side decides the scale.
    request.xDpi = request.yDpi = 72;
    request.bitsPerPixel = 24;
    request.firstPage = request.lastPage = 1;
    request.pages = "1";
    request.longSide = longSide;
    request.nameTemplate = "preview.{ext}";
    RenderCall call(entries, request);
    if (stop) {
        std::lock_guard lock(stop->m_mutex);
        if (stop->m_stopped)
            return Failure(platform::systemErrorText(ECANCELED), ECANCELED);
        stop->m_call = &call;
    }
    const int error = call.Run();
    if (stop) {
        std::lock_guard lock(stop->m_mutex);
        stop->m_call = nullptr;
    }
    if (error != 0)
        return Failure(platform::systemErrorText(error), error);
    QImage image(target, "PNG");
    if (image.isNull())
        return Failure(QStringLiteral("the picture could not be read"));
    return {image, QString(), 0};
}

PagePreviewer::PagePreviewer(int longSide, QObject* parent)
    : QObject(parent), m_longSide(longSide), m_kept(KeptPreviews) {
    // One long drawing (a heavy page) leaves the other thread for the next file.
    m_pool.setMaxThreadCount(2);
    m_pool.setExpiryTimeout(IdleThreadMs);
}

PagePreviewer::~PagePreviewer() {
    m_pool.clear();
    m_stop.stop();
    m_pool.waitForDone();
}

int PagePreviewer::request(const QString& path, const QString& password, bool mayDraw) {
    const int ticket = ++m_latest;
    m_pool.start(
        [this, ticket, path, password, mayDraw] { work(ticket, path, password, mayDraw); });
    return ticket;
}

void PagePreviewer::work(int ticket, const QString& path, const QString& password, bool mayDraw) {
    const QString key = PreviewKey(path, password);
    if (key.isEmpty()) {
        deliver({ticket}, Failure(platform::systemErrorText(ENOENT)));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (const PagePreview* kept = m_kept.object(key)) {
            deliver({ticket}, *kept);
            return;
        }
        // Asked for again while drawn: the drawing answers both.
        if (const auto drawing = m_drawing.find(key); drawing != m_drawing.end()) {
            drawing->append(ticket);
            return;
        }
        if (!mayDraw) {
            deliver({ticket}, Failure(QStringLiteral("not while converting")));
            return;
        }
        // Hovered past before it started: nobody is waiting for it.
        if (ticket != m_latest.load())
            return;
        m_drawing.insert(key, {ticket});
    }
    ++m_draws;
    const PagePreview preview = DrawPagePreview(path, password, m_longSide, &m_stop);
    QList<int> tickets;
    {
        std::lock_guard lock(m_mutex);
        tickets = m_drawing.take(key);
        // Only what the library found in the file stands for the file; a cancelled drawing
        // (shutdown, a conversion stopped) or a missing library says nothing about it.
        if (!preview.image.isNull() || (preview.code != 0 && preview.code != ECANCELED))
            m_kept.insert(key, new PagePreview(preview));
    }
    deliver(tickets, preview);
}

void PagePreviewer::deliver(const QList<int>& tickets, const PagePreview& preview) {
    QMetaObject::invokeMethod(
        this,
        [this, tickets, preview] {
            for (const int ticket : tickets)
                emit ready(ticket, preview.image, preview.error);
        },
        Qt::QueuedConnection);
}
