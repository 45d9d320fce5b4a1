// The rendering companion: a process the rendering library starts and keeps for the calls of
// one thread, so that a page MuPDF never finishes, a runaway allocation or a crash costs this
// process and not the program. It reads one request after another from its channel, renders
// each range on one worker per core (each with its own MuPDF context clone and document, so no
// MuPDF object is shared between threads), writes the images and reports its progress and
// result as lines on the same channel. Between requests it holds no document and an empty
// cache. It never writes to stdout or stderr: the library hands it /dev/null for both. It
// confines itself once, at its start (sandbox.h): the PDF and every image file come to it as
// descriptors the library opened, so it needs to open nothing of the user's.
#include "conversion/formats.h"
#include "conversion/pagelist.h"
#include "render/common/envnumber.h"
#include "render/common/outputnames.h"
#include "render/common/passfd.h"
#include "render/common/pdfcore.h"
#include "render/common/protocol.h"
#include "render/companion/allocwatch.h"
#include "render/companion/freshimages.h"
#include "render/companion/pageraster.h"
#include "render/companion/pxcodec.h"
#include "render/companion/rest.h"
#include "render/companion/sandbox.h"
#include "render/companion/wipe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef PX_SANDBOX_TEST_HOOK
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>
#endif

namespace pxraster {
namespace {

constexpr size_t kStoreBytes = size_t{64} << 20;  // MuPDF's shared resource cache
constexpr size_t kWorkerStack = size_t{16} << 20; // room for deeply nested content
// Pages up to four bands' worth are drawn whole (an A4 page at 600 dpi is 104 MB); larger
// ones in bands. The budget bounds what all workers' bitmaps hold together.
constexpr long kDefaultBandKb = 32 * 1024;
constexpr long kDefaultBudgetMb = 512;
constexpr size_t kKeptBufferBytes = size_t{32} << 20; // a worker's bitmap kept between pages

// A file drew a page too large to keep its bitmap: the memory goes back to the system after it.
std::atomic<bool> trimAfterRequest{false};

// The socket this companion rests at, made before it confined itself (-1: it never rests), and
// its path, removed when the companion ends.
int restSocket = -1;
const char* restSocketPath = nullptr;

void removeRestSocket() {
    if (restSocket >= 0 && restSocketPath)
        ::unlink(restSocketPath);
}

// The library's process is gone: nobody waits for the pages, and whatever files this process
// was writing were never named (the library names each one when it is complete).
[[noreturn]] void endForNobody() {
    removeRestSocket();
    _exit(3);
}

// Lines to the library. A library that went away ends this process: nobody waits for the pages.
class Reporter {
public:
    void send(const Report& report) {
        const std::string line = encodeReport(report);
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t w =
                ::send(kChannelFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                endForNobody();
            sent += static_cast<size_t>(w);
        }
    }

    // Asks the library for a file (OpenFile: *fd is set) or to keep one (KeepFile), and waits
    // for its answer: 0 or an errno value. One question at a time, so each answer is the
    // answer to the question in hand; the library sends nothing else during a request.
    int ask(const Report& question, int* fd) {
        std::lock_guard<std::mutex> asking(askMutex_);
        send(question);
        std::string answer;
        std::vector<int> fds;
        while (answer.empty() || answer.back() != '\n') {
            char byte = 0;
            const ssize_t n = receiveWithFds(kChannelFd, &byte, 1, fds);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || answer.size() > 16)
                endForNobody();
            answer += byte;
        }
        int32_t error = 0;
        if (!decodeAnswer(answer, error) || (error == 0 && fd && fds.size() != 1))
            error = EIO;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (error == 0 && fd && i == 0)
                *fd = fds[0];
            else
                ::close(fds[i]);
        }
        return error;
    }

private:
    std::mutex mutex_;
    std::mutex askMutex_;
};

struct Job {
    // Fixed before the workers start.
    int pdfFd = -1;
    std::string password;
    bool repaired = false; // the workers' own documents are repaired up front too
    Target target;
    std::string format; // the row's id in the format table
    int pageCount = 0;
    std::vector<int> pages; // to convert, ascending
    RasterSettings raster;
    int32_t fitWidth = 0, fitHeight = 0, longSide = 0; // pixels; 0: the resolution holds
    bool multiPage = false;
    int32_t onConflict = ConflictOverwrite;
    px_options options{};
    fz_context* baseCtx = nullptr;
    Reporter* reporter = nullptr;

    ~Job() { wipe(password); }

    std::atomic<size_t> nextIndex{0}; // into pages
    std::atomic<int> pagesWritten{0};
    std::atomic<int> pagesKept{0};
    std::atomic<bool> stop{false};

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    int error = 0;
    size_t nextToWrite = 0; // multi-page TIFF: the index of the page to add next, in order
    px_tiff_writer* tiff = nullptr;
    size_t budget = 0; // bytes the workers' bitmaps may hold together
    size_t budgetUsed = 0;

    // Waits on `changed` until `ready`. A page waiting for others is not stuck itself, so its
    // time limit is restarted every second; the page it waits for keeps its own.
    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& lock, int pageNumber, Ready ready) {
        while (!changed.wait_for(lock, std::chrono::seconds(1), ready))
            reporter->send(Report::busy(pageNumber));
    }

    void fail(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error)
            error = code;
        stop = true;
        changed.notify_all();
    }

    // The page failed at an image: the library hears which, when that is the call's failure.
    void failAt(int pageNumber, const ImageFailure& image) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) {
            error = image.error;
            reporter->send(Report::imageFailed(pageNumber, image.error, image.width, image.height));
        }
        stop = true;
        changed.notify_all();
    }
};

// A share of the memory budget, held while a page is drawn and written. A request waits while
// others hold the budget; one alone always proceeds, and so does the page whose turn it is in a
// multi-page TIFF (the pages holding the rest wait for it).
class Reservation {
public:
    Reservation(Job& job, int pageNumber, size_t index, size_t bytes) : job_(job), bytes_(bytes) {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.waitFor(lock, pageNumber, [&] {
            return job.stop || job.budgetUsed == 0 || job.budgetUsed + bytes <= job.budget ||
                   (job.multiPage && job.nextToWrite == index);
        });
        job.budgetUsed += bytes;
    }
    ~Reservation() {
        std::lock_guard<std::mutex> lock(job_.mutex);
        job_.budgetUsed -= bytes_;
        job_.changed.notify_all();
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    Job& job_;
    size_t bytes_;
};

// Whether the page's image (0: the multi-page TIFF) stands there already and is to be left
// alone: the library says so.
bool keepsExisting(const Job& job, int pageNumber) {
    return job.onConflict == ConflictSkip &&
           job.reporter->ask(Report::standing(pageNumber), nullptr) == EEXIST;
}

// One file per page, created unnamed by the library and named by it once complete: the program
// counts only final names, and a file whose writing failed or was cut short never gets one.
int writePageFile(const px_image& img, int pageNumber, const Job& job) {
    int fd = -1;
    int rc = job.reporter->ask(Report::openFile(pageNumber), &fd);
    if (rc == 0)
        rc = px_write_image_fd(fd, job.format.c_str(), &img, &job.options);
    if (rc == 0)
        rc = job.reporter->ask(Report::keepFile(pageNumber), nullptr);
    return rc;
}

// Adds the page to the multi-page TIFF once every earlier page is in.
int addTiffPage(const px_image& img, int pageNumber, size_t index, Job& job) {
    {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.waitFor(lock, pageNumber, [&] { return job.nextToWrite == index || job.stop; });
        if (job.nextToWrite != index)
            return 0; // stopped by a failure, which is reported
    }
    const int rc = px_tiff_add_page(job.tiff, &img);
    std::lock_guard<std::mutex> lock(job.mutex);
    ++job.nextToWrite;
    job.changed.notify_all();
    return rc;
}

// The page's size in points as it shows, from its dictionary without loading it; an empty
// rectangle when it cannot be measured so.
fz_rect pageBounds(fz_context* ctx, pdf_document* doc, int pageNumber) {
    fz_rect bounds = fz_empty_rect;
    fz_var(bounds);
    fz_try(ctx) {
        fz_matrix pageCtm;
        pdf_page_obj_transform(ctx, pxpdf::pageObject(ctx, doc, pageNumber), &bounds, &pageCtm);
        bounds = fz_transform_rect(bounds, pageCtm);
    }
    fz_catch(ctx) {
        bounds = fz_empty_rect;
    }
    return bounds;
}

// The settings the page is drawn with: the job's, or with a size in pixels asked for, the scale
// that fits this page (pages of one file differ in size) and the resolution it amounts to.
// EINVAL for a page without a size to fit.
int pageSettings(fz_context* ctx, pdf_document* doc, int pageNumber, const Job& job,
                 RasterSettings& settings) {
    settings = job.raster;
    if (job.fitWidth <= 0 && job.fitHeight <= 0 && job.longSide <= 0)
        return 0;
    const fz_rect bounds = pageBounds(ctx, doc, pageNumber);
    const double w = static_cast<double>(bounds.x1) - bounds.x0;
    const double h = static_cast<double>(bounds.y1) - bounds.y0;
    if (fz_is_empty_rect(bounds) || !(w > 0) || !(h > 0))
        return EINVAL;
    double scale = 0;
    if (job.longSide > 0)
        scale = job.longSide / std::max(w, h);
    else if (job.fitWidth > 0 && job.fitHeight > 0)
        scale = std::min(job.fitWidth / w, job.fitHeight / h);
    else
        scale = job.fitWidth > 0 ? job.fitWidth / w : job.fitHeight / h;
    settings.xScale = settings.yScale = static_cast<float>(scale);
    settings.xDpi = settings.yDpi = std::max(1, static_cast<int>(std::lround(scale * 72)));
    return 0;
}

// Draws the page and hands it to its writer: a whole page first drawn, then written; a page
// in bands drawn band by band as the writer asks (its time limit restarts with each band).
int renderAndWrite(fz_context* ctx, pdf_document* doc, size_t index, Job& job,
                   pxcodec::RawBuffer& buffer) {
    const int pageNumber = job.pages[index];
    RasterSettings settings;
    if (const int rc = pageSettings(ctx, doc, pageNumber, job, settings))
        return rc;
    PageRaster raster(
        ctx, settings, buffer, [&job] { return job.stop.load(); },
        [&job, pageNumber](int bandsDone, int bandCount) {
            job.reporter->send(Report::busy(pageNumber, bandsDone, bandCount));
        });
    int rc = raster.load(doc, pageNumber);
    if (rc == 0)
        rc = px_check_size(job.format.c_str(), &job.options, raster.width(), raster.height());
    if (rc)
        return rc;
    Reservation reserved(job, pageNumber, index, raster.memoryBytes());
    if (job.stop)
        return 0;
    rc = raster.draw();
    if (rc == 0) {
        const px_image img = raster.image(settings.xDpi, settings.yDpi);
        rc = job.multiPage ? addTiffPage(img, pageNumber, index, job)
                           : writePageFile(img, pageNumber, job);
        rc = raster.bandError() ? raster.bandError() : rc;
    }
    if (rc != 0 && rc == raster.imageFailure().error)
        job.failAt(pageNumber, raster.imageFailure());
    return rc;
}

void dropDocument(fz_context* ctx, pdf_document* doc) {
    fz_try(ctx) {
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {}
}

void runWorker(Job& job, pdf_document* handed) {
    fz_context* ctx = fz_clone_context(job.baseCtx);
    if (!ctx) {
        job.fail(ENOMEM);
        return;
    }
    pxpdf::silence(ctx);
    const unsigned long failedBefore = failedAllocations();
    pdf_document* doc =
        handed ? handed : pxpdf::reopenPdf(ctx, job.pdfFd, job.password, job.repaired);
    if (!doc)
        job.fail(failedAllocations() != failedBefore ? ENOMEM : EINVAL);
    // Kept by the pool thread from file to file: fresh memory costs a page fault every 4 KB.
    thread_local pxcodec::RawBuffer buffer;
    while (doc && !job.stop) {
        const size_t index = job.nextIndex.fetch_add(1);
        if (index >= job.pages.size())
            break;
        const int pageNumber = job.pages[index];
        if (!job.multiPage && keepsExisting(job, pageNumber)) {
            ++job.pagesKept;
            continue;
        }
        job.reporter->send(Report::busy(pageNumber));
        forgetDecodedImages(ctx, doc);
        int rc = renderAndWrite(ctx, doc, index, job, buffer);
        // Kept for the next page while it is page-sized; a huge one is not held on to.
        if (buffer.size() > kKeptBufferBytes) {
            buffer.release();
            trimAfterRequest = true;
        }
        if (rc) {
            job.fail(rc);
        } else if (!job.stop) {
            ++job.pagesWritten; // a stopped multi-page TIFF skips the page without an error
            job.reporter->send(Report::done(pageNumber));
        }
    }
    dropDocument(ctx, doc);
    fz_drop_context(ctx);
    // The pool thread keeps its buffers for the next file, not this file's pages.
    buffer.wipe();
    px_wipe_thread_buffers();
}

// The worker threads, kept for the life of the process: their bitmaps and the encoders'
// buffers stay with them from file to file. run() hands a task to some of them and waits.
class WorkerPool {
public:
    // Runs task(0) ... task(count - 1), each on a pool thread of its own, and returns once all
    // returned: how many ran, fewer when no more threads could be started (0: none at all).
    int run(int count, const std::function<void(int)>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (threads_ < count && startThread())
            ++threads_;
        count = std::min(count, threads_);
        if (count == 0)
            return 0;
        task_ = &task;
        wanted_ = count;
        taken_ = 0;
        finished_ = 0;
        work_.notify_all();
        done_.wait(lock, [&] { return finished_ == wanted_; });
        task_ = nullptr;
        wanted_ = 0;
        return count;
    }

private:
    bool startThread() {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return false;
        pthread_attr_setstacksize(&attr, kWorkerStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const bool started = pthread_create(&thread, &attr, &WorkerPool::entry, this) == 0;
        pthread_attr_destroy(&attr);
        return started;
    }

    static void* entry(void* self) {
        static_cast<WorkerPool*>(self)->serve();
        return nullptr;
    }

    [[noreturn]] void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return taken_ < wanted_; });
            const int index = taken_++;
            const std::function<void(int)>& task = *task_;
            lock.unlock();
            task(index);
            scrubStack();
            lock.lock();
            if (++finished_ == wanted_)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    const std::function<void(int)>* task_ = nullptr;
    int wanted_ = 0, taken_ = 0, finished_ = 0;
    int threads_ = 0;
};

WorkerPool& workerPool() {
    static WorkerPool* const pool = new WorkerPool; // never destroyed: its threads never end
    return *pool;
}

// Runs the workers of the job; the first takes over `firstDoc`. 0, or ENOMEM when not even
// one worker could start (the document is then still the caller's).
int runWorkers(Job& job, pdf_document* firstDoc, int workers) {
    const std::function<void(int)> work = [&job, firstDoc](int index) {
        try {
            runWorker(job, index == 0 ? firstDoc : nullptr);
        } catch (const std::bad_alloc&) {
            job.fail(ENOMEM);
        } catch (...) {
            job.fail(EIO);
        }
    };
    return workerPool().run(workers, work) > 0 ? 0 : ENOMEM;
}

int pageWorkers(int pages) {
    const long cores =
        envNumber("PX_RENDER_THREADS", std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::min<long>(cores, pages));
}

int mapOpenStatus(const pxpdf::OpenResult& opened) {
    switch (opened.status) {
    case pxpdf::OpenStatus::Ok:
        return 0;
    case pxpdf::OpenStatus::NotFound:
        return ENOENT;
    case pxpdf::OpenStatus::NoAccess:
    case pxpdf::OpenStatus::NeedsPassword:
        return EACCES;
    case pxpdf::OpenStatus::NoMemory:
        return ENOMEM;
    case pxpdf::OpenStatus::Damaged:
        break;
    }
    return EINVAL;
}

struct ContextHolder {
    pxpdf::Locks locks;
    fz_locks_context lockContext{};
    fz_context* ctx = nullptr;
    ~ContextHolder() { fz_drop_context(ctx); }
};

// Renders the chosen pages with the opened document; takes ownership of `doc`.
int renderPages(Job& job, pdf_document* doc) {
    job.nextIndex = 0;
    job.nextToWrite = 0;
    const int wanted = static_cast<int>(job.pages.size());
    if (job.multiPage && keepsExisting(job, 0)) {
        pdf_drop_document(job.baseCtx, doc);
        return 0;
    }
    if (job.multiPage) {
        int fd = -1;
        int rc = job.reporter->ask(Report::openFile(0), &fd);
        if (rc == 0)
            rc = px_tiff_open_fd(fd, &job.options, &job.tiff);
        if (rc) {
            pdf_drop_document(job.baseCtx, doc);
            return rc;
        }
    }
    if (const int rc = runWorkers(job, doc, pageWorkers(wanted))) {
        pdf_drop_document(job.baseCtx, doc); // no worker took it over
        job.fail(rc);
    }

    int error = job.error;
    if (!error && job.pagesWritten + job.pagesKept != wanted)
        error = EIO; // success means every page chosen is in
    if (job.multiPage) {
        if (error) {
            px_tiff_abort(job.tiff);
        } else {
            error = px_tiff_close(job.tiff);
            if (!error)
                error = job.reporter->ask(Report::keepFile(0), nullptr);
        }
        job.tiff = nullptr;
    }
    return error;
}

// The pixel area of a page from its dictionary, without loading it; an empty rectangle when the
// page cannot be measured so.
fz_rect measurePage(fz_context* ctx, pdf_document* doc, int pageNumber, const Job& job) {
    RasterSettings settings;
    const fz_rect bounds = pageBounds(ctx, doc, pageNumber);
    if (fz_is_empty_rect(bounds) || pageSettings(ctx, doc, pageNumber, job, settings) != 0)
        return fz_empty_rect;
    return pageArea(bounds, settings);
}

// Before any page is drawn: refuses a range with a page beyond any use or one the format cannot
// hold (EFBIG), and chooses BigTIFF for a multi-page TIFF that may pass 4 GiB. Pages that cannot
// be measured here are measured again when they are drawn.
int checkPageSizes(fz_context* ctx, pdf_document* doc, Job& job) {
    const char* ext = job.format.c_str();
    unsigned long long stored = 0;
    int rc = 0;
    for (size_t i = 0; i < job.pages.size() && rc == 0; ++i) {
        const int page = job.pages[i];
        const fz_rect area = measurePage(ctx, doc, page, job);
        if (beyondAnyUse(area)) {
            rc = EFBIG;
            break;
        }
        const fz_irect box = fz_round_rect(area);
        const long long w = static_cast<long long>(box.x1) - box.x0;
        const long long h = static_cast<long long>(box.y1) - box.y0;
        if (w > INT_MAX || h > INT_MAX) {
            rc = EFBIG;
        } else if (w > 0 && h > 0) {
            const int iw = static_cast<int>(w), ih = static_cast<int>(h);
            rc = px_check_size(ext, &job.options, iw, ih) == EFBIG ? EFBIG : 0;
            stored += px_stored_bytes(ext, &job.options, iw, ih);
        }
    }

    if (job.multiPage && px_tiff_needs_big(stored))
        job.options.big_tiff = 1;
    return rc;
}

// The request's pages in the document: its list, or its range clamped to the document.
int choosePages(const Request& request, Job& job) {
    if (!request.pages.empty())
        return pxconv::resolvePageList(request.pages, job.pageCount, job.pages);
    const int first = std::max(request.firstPage, 1);
    const int last = std::min(request.lastPage, job.pageCount);
    for (int page = first; page <= last; ++page)
        job.pages.push_back(page);
    return 0;
}

int rasterize(const Request& request, int pdfFd, Reporter& reporter, fz_context* baseCtx) {
    auto job = std::make_unique<Job>();
    job->reporter = &reporter;
    job->target = parseTarget(request.targetPath);
    job->pdfFd = pdfFd;
    const bool grey = request.grayscale != 0 || request.bitsPerPixel != 24;
    job->raster.xDpi = request.xDpi;
    job->raster.yDpi = request.yDpi;
    job->raster.xScale = static_cast<float>(request.xDpi) / 72.0f;
    job->raster.yScale = static_cast<float>(request.yDpi) / 72.0f;
    job->raster.bandBytes = static_cast<size_t>(envNumber("PX_BAND_KB", kDefaultBandKb)) << 10;
    job->raster.wholeBytes = 4 * job->raster.bandBytes;
    job->budget = static_cast<size_t>(envNumber("PX_BITMAP_BUDGET_MB", kDefaultBudgetMb)) << 20;
    // The id exactly: the format never rides on a name.
    const pxformat::OutputFormat* format = pxformat::formatOf(request.format);
    if (format == nullptr || format->id != request.format)
        return EINVAL;
    job->format = request.format;
    job->multiPage = request.allInOne != 0 && format->multiPage;
    job->onConflict = request.onConflict;
    // A name, never a path: nothing is written outside the target's folder.
    if (request.nameTemplate.find('/') != std::string::npos)
        return EINVAL;
    job->fitWidth = request.fitWidth;
    job->fitHeight = request.fitHeight;
    job->longSide = request.longSide;
    job->options.bits_per_pixel = request.bitsPerPixel;
    job->options.tiff_compression = request.tiffCompression;
    job->options.jpeg_quality = request.jpegQuality;
    job->options.lossless = request.lossless != 0 ? 1 : 0;
    job->options.grayscale = grey ? 1 : 0;
    job->raster.bandPasses = std::max(1, px_band_passes(job->format.c_str(), &job->options));
    // Transparency where the file keeps it: colour, in a format with an alpha channel (TIFF
    // without JPEG compression).
    job->raster.alpha = request.alpha != 0 && !grey && format->alpha &&
                        (!format->multiPage || pxformat::tiffKeepsAlpha(request.tiffCompression));

    if (!baseCtx)
        return ENOMEM;
    job->baseCtx = baseCtx;

    // MuPDF takes some failed allocations for damage: a file it then gives up on, or whose page
    // tree it reads only in part, failed for memory.
    unsigned long failedBefore = failedAllocations();
    if (pdfFd < 0)
        return EBADF; // the library always sends one
    pxpdf::OpenResult opened =
        pxpdf::openPdf(baseCtx, pdfFd, request.hasPassword ? request.password.c_str() : nullptr);
    if (const int rc = mapOpenStatus(opened))
        return rc == EINVAL && failedAllocations() != failedBefore ? ENOMEM : rc;
    job->password = opened.password;
    wipe(opened.password);
    failedBefore = failedAllocations();
    const pxpdf::Repair repair = pxpdf::repairUpFront(baseCtx, opened.doc);
    if (repair == pxpdf::Repair::NoMemory) {
        pdf_drop_document(baseCtx, opened.doc);
        return ENOMEM;
    }
    job->repaired = repair == pxpdf::Repair::Done;
    job->pageCount = pxpdf::flattenPageTree(baseCtx, opened.doc);
    const bool ranOut =
        job->pageCount == pxpdf::kTreeOutOfMemory || failedAllocations() != failedBefore;
    if (job->pageCount <= 0 || ranOut) {
        pdf_drop_document(baseCtx, opened.doc);
        return ranOut ? ENOMEM : EINVAL;
    }
    reporter.send(Report::pages(job->pageCount));
    if (const int rc = choosePages(request, *job)) {
        pdf_drop_document(baseCtx, opened.doc);
        return rc;
    }
    if (job->pages.empty()) {
        pdf_drop_document(baseCtx, opened.doc);
        return 0; // no page of the range is in the document
    }
    if (const int rc = checkPageSizes(baseCtx, opened.doc, *job)) {
        pdf_drop_document(baseCtx, opened.doc);
        return rc;
    }
    reporter.send(Report::range(job->pageCount, job->pages.front(), job->pages.back(),
                                static_cast<int32_t>(job->pages.size())));
    return renderPages(*job, opened.doc);
}

enum class Next { Request, End, Garbled };

// Descriptors that came with the bytes in `pending`: each request's PDF rides on its first byte.
std::vector<int> pendingFds;

// The next request off the channel, and the PDF's descriptor that came with it (-1: none).
// Garbled for one this build cannot read, one of another protocol version too: the library then
// sees no result and fails the call.
Next readRequest(std::string& pending, Request& request, int* pdfFd) {
    for (;;) {
        switch (takeRequest(pending, request)) {
        case Framing::Complete:
            *pdfFd = pendingFds.empty() ? -1 : pendingFds.front();
            for (size_t i = 1; i < pendingFds.size(); ++i)
                ::close(pendingFds[i]);
            pendingFds.clear();
            return Next::Request;
        case Framing::Garbled:
            return Next::Garbled;
        case Framing::Incomplete:
            break;
        }
        char buffer[4096];
        const ssize_t n = receiveWithFds(kChannelFd, buffer, sizeof buffer, pendingFds);
        if (n < 0 && errno == EINTR)
            continue;
        // A caller that let go without reading our last words resets the channel: an end too.
        if (n <= 0)
            return pending.empty() && (n == 0 || errno == ECONNRESET) ? Next::End : Next::Garbled;
        pending.append(buffer, static_cast<size_t>(n));
        explicit_bzero(buffer, static_cast<size_t>(n));
    }
}

// What a finished request leaves behind goes before the next: the memory held between files
// stays that of an idle process however many files it has drawn, and holds none of its secrets
// (freed memory is overwritten as it is freed: allocwatch.cpp).
void forgetRequest(fz_context* ctx, Request& request, std::string& pending) {
    if (ctx)
        fz_empty_store(ctx);
    wipe(request.password);
    explicit_bzero(pending.data() + pending.size(), pending.capacity() - pending.size());
    scrubStack();
    if (trimAfterRequest.exchange(false))
        malloc_trim(0);
}

// Whether a request is in hand, whether this companion has rested (and may now serve a caller
// that is not its parent), and whether it rests now. The watcher reads them; the main thread
// wakes it when they change.
std::atomic<bool> busy{false};
std::atomic<bool> rested{false};
std::atomic<bool> restingNow{false};
int watcherWake = -1;
bool mayRest = false;
pid_t firstParent = 0;

void wakeWatcher() {
    const uint64_t one = 1;
    if (watcherWake >= 0) [[maybe_unused]]
        const ssize_t n = ::write(watcherWake, &one, sizeof one);
}

// Waits until the library's process is gone (its end of the channel closes, or the death
// signal comes) while this process works for it, then ends this
// process, so that it never renders for nobody and leaves nothing behind. A companion that may
// rest leaves an idle channel's end to the main thread, which then rests; the parent's death
// no longer concerns it once it has rested.
void watchCaller(int deathSignals) {
    for (;;) {
        const bool watchChannel = !mayRest || busy.load();
        // Callers that find this companion while it works for another are sent away at once.
        const bool watchRest = mayRest && !restingNow.load();
        pollfd watched[4] = {{watchChannel ? kChannelFd : -1, 0, 0},
                             {deathSignals, POLLIN, 0},
                             {watcherWake, POLLIN, 0},
                             {watchRest ? restSocket : -1, POLLIN, 0}};
        const int ready = ::poll(watched, 4, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (watched[2].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(watcherWake, &count, sizeof count);
            continue;
        }
        if (watched[3].revents != 0) {
            if (!restingNow.load())
                turnAwayCallers(restSocket);
            continue;
        }
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            if (::read(deathSignals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                break;
            // The parent-death signal comes from the parent; anyone else's SIGTERM ends us.
            const bool parentDied = static_cast<pid_t>(info.ssi_pid) == firstParent;
            if (mayRest && parentDied && (rested.load() || !busy.load()))
                continue;
            break;
        }
        if ((watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if (!mayRest)
                break;
            // Idle, the main thread reads the end and rests. The end seen may also be that of
            // a channel the main thread has replaced since: only the present one counts.
            pollfd present{kChannelFd, 0, 0};
            if (busy.load() && ::poll(&present, 1, 0) > 0)
                break;
        }
    }
    endForNobody();
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Confined once, before any thread starts (Landlock holds the calling thread and those it
// starts), and after the descriptors it keeps are made: its rest socket too, since it can make
// none afterwards. Built-in fonts need no confinement of their own: MuPDF has them in its data.
// Only a companion that could make no socket of its own rests: any later run may take it over,
// and one running with fewer bounds would serve all of them.
void confine() {
    const bool wanted = !sandboxDisabled();
    // A kernel that refuses a step it has leaves the engine with the steps before it: a
    // conversion is never refused for the sandbox (the program tells what the kernel lacks).
    const int rc =
        wanted ? enterSandbox(engineFolder(), mayRest ? folderOf(restSocketPath) : std::string())
               : 0;
    if (mayRest && (!wanted || rc != 0 || ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) != 2)) {
        removeRestSocket();
        ::close(restSocket);
        restSocket = -1;
        mayRest = false;
    }
}

// The parent's death arrives as SIGTERM, blocked in every thread and read by the watcher. When
// the watcher cannot run, the death signal kills outright, as it must in any case. The process
// is confined between making the watcher's descriptors and starting it.
void startWatchingCaller(const char* restPath) {
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &death, nullptr);
    const int deathSignals = signalfd(-1, &death, SFD_CLOEXEC);
    firstParent = ::getppid();
    prctl(PR_SET_PDEATHSIG, deathSignals >= 0 ? SIGTERM : SIGKILL);
    if (mayRest) {
        watcherWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watcherWake >= 0 && deathSignals >= 0) {
            restSocketPath = restPath;
            restSocket = openRestSocket(restPath);
        }
        mayRest = restSocket >= 0;
    }
    confine();
    try {
        std::thread(watchCaller, deathSignals).detach();
    } catch (...) {
        if (mayRest) {
            removeRestSocket();
            ::close(restSocket);
            restSocket = -1;
        }
        mayRest = false;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pthread_sigmask(SIG_UNBLOCK, &death, nullptr);
    }
}

// After the caller let go: waits at its rest socket for the next one and makes it the channel.
// False when none came, or when this companion does not rest.
bool restForNextCaller() {
    if (!mayRest)
        return false;
    // Our parent may end at any time now, and a later caller is not our parent.
    prctl(PR_SET_PDEATHSIG, 0);
    rested = true;
    restingNow = true;
    wakeWatcher();
    const int channel = restUntilCalled(restSocket, envNumber("PX_ENGINE_REST_MS", 0));
    restingNow = false;
    wakeWatcher();
    if (channel < 0)
        return false;
    const bool moved = ::dup2(channel, kChannelFd) == kChannelFd;
    ::close(channel);
    return moved;
}

int serve(const Request& request, int pdfFd, Reporter& reporter, fz_context* ctx) {
    try {
        return rasterize(request, pdfFd, reporter, ctx);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

} // namespace
} // namespace pxraster

#ifdef PX_SANDBOX_TEST_HOOK
// Test builds only: a PDF named "attempt-WHAT.pdf" makes the confined engine try WHAT first, each
// something the sandbox must stop. EIO when the attempt failed, 0 when it got through (or was
// none), so that the call then succeeds and the test sees the escape.
extern "C" __attribute__((noinline, used)) int
pxraster_forbidden_attempt(const pxraster::Request& request) {
    const std::string& pdf = request.pdfPath;
    const std::string name = pdf.substr(pdf.rfind('/') + 1);
    const char* homeValue = std::getenv("HOME");
    const std::string home = homeValue ? homeValue : "/root";
    const int created = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = -1;
    if (name == "attempt-read-key.pdf") {
        fd = ::open((home + "/.ssh/id_rsa").c_str(), O_RDONLY | O_CLOEXEC);
    } else if (name == "attempt-write-beside.pdf") {
        fd = ::open(pdf.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } else if (name == "attempt-create-outside.pdf") {
        fd = ::open((home + "/created").c_str(), created, 0600);
    } else if (name == "attempt-create-in-output.pdf") {
        fd =
            ::open((pxraster::folderOf(request.targetPath) + "/direct.png").c_str(), created, 0600);
    } else if (name == "attempt-shell.pdf") {
        const std::string command = "echo escaped > '" + home + "/shell-ran'";
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    } else if (name == "attempt-tcp.pdf") {
        const char* port = std::getenv("PX_TEST_TCP_PORT");
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port ? std::atoi(port) : 9));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else if (name == "attempt-abstract-unix.pdf" || name == "attempt-named-unix.pdf") {
        // Listening where another user could connect: at an abstract name (PX_TEST_ABSTRACT), or
        // at a path beside the socket it rests at.
        const char* abstractName = std::getenv("PX_TEST_ABSTRACT");
        const char* rest = pxraster::restSocketPath;
        const std::string place = name == "attempt-abstract-unix.pdf"
                                      ? std::string(1, '\0') + (abstractName ? abstractName : "")
                                      : (rest ? pxraster::folderOf(rest) : home) + "/listening";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, place.data(),
                    std::min(place.size(), sizeof address.sun_path));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + place.size());
        if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
                        ::listen(fd, 1) != 0)) {
            ::close(fd);
            fd = -1;
        }
        // Left listening, for the test to try to reach.
        if (fd >= 0)
            return 0;
    } else {
        return 0;
    }
    if (fd < 0)
        return EIO;
    ::close(fd);
    return 0;
}
#endif

// argv[1], when given, is where this companion may rest between runs (PX_ENGINE_REST_MS).
int main(int argc, char* argv[]) {
    const char* restPath = argc > 1 ? argv[1] : nullptr;
    pxraster::mayRest = restPath && pxraster::envNumber("PX_ENGINE_REST_MS", 0) > 0;
    pxraster::startWatchingCaller(restPath);
    // A file size limit must fail the write (EFBIG), not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    pxraster::ContextHolder holder;
    holder.lockContext = holder.locks.context();
    holder.ctx = pxpdf::newQuietContext(&holder.lockContext, pxraster::kStoreBytes);
    pxraster::Reporter reporter;
    std::string pending;
    for (;;) {
        pxraster::Request request;
        int pdfFd = -1;
        switch (pxraster::readRequest(pending, request, &pdfFd)) {
        case pxraster::Next::End:
            if (pxraster::restForNextCaller()) {
                pending.clear();
                continue;
            }
            pxraster::removeRestSocket();
            return 0;
        case pxraster::Next::Garbled:
            pxraster::removeRestSocket();
            return 2;
        case pxraster::Next::Request:
            break;
        }
        pxraster::busy = true;
        pxraster::wakeWatcher();
        int rc = 0;
#ifdef PX_SANDBOX_TEST_HOOK
        rc = pxraster_forbidden_attempt(request);
#endif
        if (rc == 0)
            rc = pxraster::serve(request, pdfFd, reporter, holder.ctx);
        if (pdfFd >= 0)
            ::close(pdfFd);
        // Every image is kept or closed by now: the caller may go once it has the result.
        pxraster::busy = false;
        reporter.send(pxraster::Report::finished(rc));
        pxraster::forgetRequest(holder.ctx, request, pending);
    }
}
