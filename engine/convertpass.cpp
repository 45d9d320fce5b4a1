#include "conversion/decimal.h"
#include "conversion/formats.h"
#include "conversion/pagelist.h"
#include "engine/events.h"
#include "engine/passes.h"
#include "engine/pdffile.h"
#include "engine/procthread.h"
#include "engine/progresswatch.h"
#include "engine/rendercall.h"
#include "engine/renderfiles.h"
#include "engine/renderlibrary.h"
#include "engine/runfolders.h"
#include "platform/dynlib.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/text.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString Delimiter = QStringLiteral("/");

QString WithDelimiter(const QString& folder) {
    return folder.endsWith(Delimiter) ? folder : folder + Delimiter;
}

// A page count as the entry holds it; anything else ends the pass through the worker's error
// box.
int32_t ToNumber(const QString& text) {
    const std::optional<int32_t> value = pxnumber::parseTyped(text.toStdString());
    if (!value)
        throw std::runtime_error(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return *value;
}

const QString NoLibraryText =
    QStringLiteral("Can't find library!(%1), Please reinstall the program to fix this problem.");

// The render calls running in this process's passes, for CancelRendering on the GUI thread: the
// mutex keeps each call alive while it is cancelled.
std::mutex runningMutex;
std::vector<RenderCall*> runningCalls;

class CallRegistration {
public:
    explicit CallRegistration(RenderCall& call) : m_call(call) {
        std::lock_guard lock(runningMutex);
        runningCalls.push_back(&m_call);
    }
    ~CallRegistration() {
        std::lock_guard lock(runningMutex);
        std::erase(runningCalls, &m_call);
    }
    CallRegistration(const CallRegistration&) = delete;
    CallRegistration& operator=(const CallRegistration&) = delete;

private:
    RenderCall& m_call;
};

// The library is loaded for one pass only; whatever ends the pass unloads it.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const QString& path)
        : m_library(path), m_entries(CallEntries::Of(m_library)) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void* handle() const { return m_library.handle(); }
    // Null once unloaded, or when the library lacks the call handle.
    const CallEntries* entries() const {
        return m_library.handle() && m_entries.complete() ? &m_entries : nullptr;
    }
    void unload() { m_library.unload(); }

private:
    RenderLibrary m_library;
    const CallEntries m_entries;
};

// RenderFinished is false only while a render call may run; an error raised in between must not
// leave the GUI's progress polling waiting for ever.
class RenderInProgress {
public:
    RenderInProgress() { RenderFinished.store(false); }
    ~RenderInProgress() { RenderFinished.store(true); }
    RenderInProgress(const RenderInProgress&) = delete;
    RenderInProgress& operator=(const RenderInProgress&) = delete;
};

// The library call for one file, its range resolved.
pxraster::Request CallOf(const ConversionJob& job, const TPdffile& entry, const QString& targetPath,
                         const QString& firstPage, const QString& lastPage) {
    const std::string password = platform::toAnsi(entry.Password()).toStdString();
    return pxconv::callFor(job.request, platform::toAnsi(entry.FilePath()).toStdString(),
                           platform::toAnsi(targetPath).toStdString(),
                           password.empty() ? nullptr : &password, ToNumber(firstPage),
                           ToNumber(lastPage));
}

struct PageRangeText {
    QString first;
    QString last;
};

// All pages, or the request's range with an open end standing for the document's end. A file
// nobody counted (the command does not probe) may end at the largest page number: the engine
// stops at the document's end.
PageRangeText PageRangeOf(const TPdffile& entry, const ConversionJob& job) {
    const pxconv::ConversionRequest& r = job.request;
    const QString pages = entry.Pages();
    const QString end =
        pages.isEmpty() && job.uncountedToTheEnd ? QString::number(INT32_MAX) : pages;
    if (r.wholeDocument || !r.pageList.empty())
        return {QStringLiteral("1"), end};
    return {QString::number(r.firstPage), r.lastPage > 0 ? QString::number(r.lastPage) : end};
}

struct RenderOutcome {
    int result = 0;
    int error = 0;
    PageProgress progress; // how far the call got
    int pageCount = 0;     // of the document, as the engine found it; 0 when unknown
    int pagesKept = 0;     // whose images stood there already
    QString reason;        // why the call failed, when the error alone does not say
};

enum class FileStep { Next, EndPass };

// A page range that lies wholly behind the document's end would write nothing; the row says so
// instead of reporting success.
QString RangeOutsideDocument(const TPdffile& entry, const pxraster::Request& args) {
    bool known = false;
    const int pages = entry.Pages().toInt(&known);
    if (!known || pages <= 0 || (args.firstPage <= pages && args.firstPage <= args.lastPage))
        return QString();
    // An open end stands for the document's end, which lies before the first page.
    const QString last =
        args.lastPage >= args.firstPage ? QString::number(args.lastPage) : QString();
    return QStringLiteral("pages %1\u2013%2 of a %3-page file")
        .arg(args.firstPage)
        .arg(last)
        .arg(pages);
}

// The single pages of the request's list that a document of `pageCount` pages lacks, as the
// note on its converted file; empty when none.
QString LackingPages(const std::string& pageList, int pageCount) {
    std::vector<int> pages, lacking;
    if (pageList.empty() || pageCount <= 0 ||
        pxconv::resolvePageList(pageList, pageCount, pages, &lacking) != 0 || lacking.empty())
        return QString();
    QStringList numbers;
    for (const int page : lacking)
        numbers << QString::number(page);
    const auto noun = [](qsizetype n) {
        return n == 1 ? QStringLiteral("page") : QStringLiteral("pages");
    };
    return QStringLiteral("%1 %2 skipped: the file has %3 %4")
        .arg(noun(qsizetype(lacking.size())), numbers.join(QStringLiteral(", ")))
        .arg(pageCount)
        .arg(noun(pageCount));
}

// The render call on a handle of its own, under a progress watch.
RenderOutcome Render(const CallEntries& entries, const pxraster::Request& request,
                     const std::atomic<bool>& stop, EngineEvents& events, int i) {
    RenderOutcome outcome;
    RenderCall call(entries, request);
    const CallRegistration registered(call);
    {
        // Ends with the thread: the pass's threads are joined before the pass returns.
        thread_local WatchThread watcher;
        const ProgressWatch watch(watcher, call, stop, events, i);
        outcome.error = call.Run();
        outcome.result = outcome.error == 0 ? 0 : -1;
        outcome.progress = watch.Last();
    }
    // The call's own figures are exact where the watch may have missed its last moments.
    CallFigures figures;
    call.Figures(figures);
    outcome.pageCount = figures.pageCount;
    outcome.pagesKept = figures.pagesKept;
    outcome.reason = call.Reason();
    outcome.progress.pagesDone = figures.progress.pagesDone;
    outcome.progress.pagesInRange = figures.progress.pagesInRange;
    return outcome;
}

// What one file's conversion works with. With files side by side the library stays loaded
// until every thread is done, whatever ends the pass.
struct PassContext {
    TProcThread& worker;
    const ConversionJob& job;
    LoadedLibrary& library;
    bool sideBySide = false;

    void unload() const {
        if (!sideBySide)
            library.unload();
    }
};

// The file failed: its row says why, and the run goes on unless the front end ends it.
FileStep FailEntry(TPdffile& entry, int i, const QString& reason, int error, EngineEvents& events,
                   const PassContext& pass) {
    entry.setConversionResult(QString(), QString(), reason, true);
    if (events.FileFailed(i, reason, error))
        return FileStep::Next;
    pass.unload();
    events.Fatal(QStringLiteral("Error opening a PDF file.(") + reason + QLatin1Char(')'));
    return FileStep::EndPass;
}

// One file: its folder (`subfolder`, claimed for it), the render call, the entry's fields.
// EndPass when the pass must end without its end message (terminate request, a fatal error).
FileStep ConvertEntry(const PassContext& pass, const QString& subfolder, int i, TPdffile& entry) {
    TProcThread& worker = pass.worker;
    const ConversionJob& job = pass.job;
    EngineEvents& events = worker.Events();
    const PageRangeText range = PageRangeOf(entry, job);
    const QString base = StripExtension(entry.FileName());
    const pxformat::OutputFormat* format = pxformat::formatAt(job.request.format);
    const QString targetPath =
        subfolder + Delimiter + base + QLatin1Char('.') +
        (format ? QString::fromLatin1(format->id.data(), qsizetype(format->id.size())) : QString());

    // Nothing of an earlier run of the file counts for this one.
    entry.setPagesWritten(0);
    entry.setPagesKept(0);
    events.FileStarted(i);
    if (worker.Terminated())
        return FileStep::EndPass;

    RenderOutcome outcome;
    pxraster::Request args;
    {
        RenderInProgress rendering;
        events.RenderStarted(i);
        const CallEntries* entries = pass.library.entries();
        if (!entries) {
            pass.unload();
            events.Fatal(NoLibraryText.arg(3));
            return FileStep::EndPass;
        }
        args = CallOf(job, entry, targetPath, range.first, range.last);
        if (const QString outside = RangeOutsideDocument(entry, args); !outside.isEmpty())
            return FailEntry(entry, i, outside, EINVAL, events, pass);
        bool created = false;
        if (const QString why = PrepareSubfolder(subfolder, !job.request.noSubfolder, &created);
            !why.isEmpty())
            return FailEntry(entry, i, why, EIO, events, pass);
        outcome = Render(*entries, args, *job.stop, events, i);
        // Whatever ends the file, its complete images stay on disk and the row counts them.
        entry.setPagesWritten(outcome.progress.pagesDone);
        entry.setPagesKept(outcome.pagesKept);
        if (entry.Pages().isEmpty() && outcome.pageCount > 0)
            entry.setPages(QString::number(outcome.pageCount));
        // A folder made for a file that gave no image would only puzzle the user.
        const bool noImage = outcome.result != 0 || outcome.progress.pagesDone == 0;
        if (created && noImage)
            ::rmdir(platform::toAnsi(subfolder).constData());
        if (worker.Terminated())
            return FileStep::EndPass;
    }
    // Only now known for a file that was not counted before.
    if (outcome.result == 0 && outcome.pageCount > 0 && outcome.progress.pagesInRange == 0) {
        if (const QString outside = RangeOutsideDocument(entry, args); !outside.isEmpty())
            return FailEntry(entry, i, outside, EINVAL, events, pass);
    }
    if (outcome.result != 0 && outcome.error == ECANCELED && job.stop->load()) {
        // Stopped: the complete images stay, and the row says how far the file got.
        const PageProgress& p = outcome.progress;
        const bool some = p.pagesDone > 0;
        entry.setConversionResult(some ? subfolder : QString(), some ? base : QString(),
                                  QStringLiteral("Stopped after %1 of %2 pages")
                                      .arg(p.pagesDone)
                                      .arg(p.pagesInRange > 0 ? p.pagesInRange : 0),
                                  false);
        events.FileStopped(i);
        return FileStep::Next;
    }
    // A page list naming no page of the document: the file is refused before any image.
    if (outcome.result != 0 && outcome.error == ERANGE && !args.pages.empty())
        return FailEntry(entry, i,
                         QStringLiteral("pages %1 of a %2-page file")
                             .arg(QString::fromStdString(args.pages), entry.Pages()),
                         ERANGE, events, pass);
    if (outcome.result != 0)
        return FailEntry(entry, i,
                         outcome.reason.isEmpty() ? platform::systemErrorText(outcome.error)
                                                  : outcome.reason,
                         outcome.error, events, pass);
    entry.setConversionResult(subfolder, base, base, false);
    events.FileConverted(i,
                         LackingPages(args.pages, outcome.pageCount > 0 ? outcome.pageCount
                                                                        : entry.Pages().toInt()));
    return FileStep::Next;
}

} // namespace

QString StripExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || fileName.indexOf(Delimiter, dot) >= 0)
        return fileName;
    return fileName.left(dot);
}

QString OutputBasePath(const QString& outputFolder, const QString& fileName) {
    if (fileName.isEmpty())
        return QString();
    const QString base = StripExtension(fileName);
    return WithDelimiter(outputFolder) + base + Delimiter + base;
}

void CancelRendering() {
    std::lock_guard lock(runningMutex);
    for (RenderCall* call : runningCalls)
        call->Cancel();
}

namespace {

// Where the file's images go: a folder named after it in the output folder (or beside the PDF),
// claimed for the run, or that folder itself.
QString ClaimFolder(RunFolders& folders, const pxconv::ConversionRequest& request,
                    const TPdffile& entry) {
    const QString parent = request.nextToSource ? QFileInfo(entry.FilePath()).absolutePath()
                                                : QString::fromStdString(request.outputFolder);
    if (request.noSubfolder)
        return QDir::cleanPath(parent);
    return folders.Claim(WithDelimiter(parent) + StripExtension(entry.FileName()));
}

// The output folder went away during the run: every further file would fail the same way.
QString OutputFolderOf(const ConversionJob& job) {
    return QString::fromStdString(job.request.outputFolder);
}

bool OutputFolderGone(const ConversionJob& job, bool rootExisted) {
    return rootExisted && !platform::DirectoryExists(OutputFolderOf(job));
}

QString OutputFolderGoneText(const ConversionJob& job) {
    return QStringLiteral("The output folder %1 is gone; the run was ended.")
        .arg(OutputFolderOf(job));
}

// One file after another, in list order.
void ConvertOneByOne(const PassContext& pass, const TPdfList* list, int total, bool rootExisted) {
    TProcThread& worker = pass.worker;
    const ConversionJob& job = pass.job;
    RunFolders folders;
    for (int i = 0; i < total; ++i) {
        worker.CheckPause();
        if (job.stop->load())
            break;
        TPdffile* entry = list->at(i);
        if (!entry || !IsConvertible(entry->State()))
            continue;
        if (OutputFolderGone(job, rootExisted)) {
            pass.library.unload();
            worker.Events().RunAborted(OutputFolderGoneText(job));
            return;
        }
        const QString folder = ClaimFolder(folders, job.request, *entry);
        if (ConvertEntry(pass, folder, i, *entry) == FileStep::EndPass)
            return;
    }
    pass.library.unload();
    worker.Events().RunEnded();
}

// `jobs` files at a time, each thread taking the next file of the list. The folders are claimed
// in list order before any file starts, so the output is the same as one by one.
void ConvertSideBySide(const PassContext& pass, const TPdfList* list, int total, bool rootExisted) {
    TProcThread& worker = pass.worker;
    const ConversionJob& job = pass.job;
    if (!pass.library.entries()) {
        pass.library.unload();
        worker.Events().Fatal(NoLibraryText.arg(3));
        return;
    }
    struct Work {
        int position;
        TPdffile* entry;
        QString folder;
    };
    std::vector<Work> work;
    RunFolders folders;
    for (int i = 0; i < total; ++i) {
        TPdffile* entry = list->at(i);
        if (entry && IsConvertible(entry->State()))
            work.push_back({i, entry, ClaimFolder(folders, job.request, *entry)});
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> ended{false};   // a fatal error or a terminate request ended the pass
    std::atomic<bool> aborted{false}; // the output folder went away
    std::mutex failureMutex;
    std::exception_ptr failure; // the first error raised on any thread, raised again here
    const auto convert = [&] {
        try {
            while (!ended.load() && !aborted.load()) {
                worker.CheckPause();
                if (job.stop->load())
                    return;
                const size_t k = next.fetch_add(1);
                if (k >= work.size())
                    return;
                if (OutputFolderGone(job, rootExisted)) {
                    if (!aborted.exchange(true))
                        worker.Events().RunAborted(OutputFolderGoneText(job));
                    return;
                }
                if (ConvertEntry(pass, work[k].folder, work[k].position, *work[k].entry) ==
                    FileStep::EndPass)
                    ended = true;
            }
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            ended = true;
        }
    };
    std::vector<std::thread> threads;
    const size_t helpers = std::min(work.size(), size_t(job.jobs)) - (work.empty() ? 0 : 1);
    try {
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back(convert);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones started do the work.
    }
    convert();
    for (std::thread& thread : threads)
        thread.join();
    pass.library.unload();
    // Ends the pass as an error on one file by one would: a PassError.
    if (failure)
        std::rethrow_exception(failure);
    if (!ended.load() && !aborted.load())
        worker.Events().RunEnded();
}

void RunConvertPass(TProcThread& worker) {
    AwaitRenderFiles([&worker] { return worker.Terminated(); });

    LoadedLibrary library(RenderLibraryPath());
    if (!library.handle()) {
        worker.Events().Fatal(NoLibraryText.arg(1));
        return;
    }
    const ConversionJob& job = worker.Conversion();
    TPdfList* list = job.list;
    // Entries appended during the conversion lie behind this count and are left alone.
    const int total = list ? list->count() : 0;
    // A folder missing at the start is made with the first file's folder; one that goes away
    // during the run would fail every further file the same way.
    const bool rootExisted = platform::DirectoryExists(OutputFolderOf(job));
    const bool sideBySide = job.jobs > 1;
    const PassContext pass{worker, job, library, sideBySide};
    if (sideBySide)
        ConvertSideBySide(pass, list, total, rootExisted);
    else
        ConvertOneByOne(pass, list, total, rootExisted);
}

} // namespace

void ConvertPass(TProcThread& worker) {
    // The library keeps an engine for each thread that calls it, ended as that thread ends. A
    // thread of the pass's own, joined before the pass returns, takes its engine with it: none
    // outlives the pass, as the worker thread itself may still be ending when it reports done.
    std::exception_ptr failure;
    std::thread pass([&worker, &failure] {
        try {
            RunConvertPass(worker);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    pass.join();
    if (failure)
        std::rethrow_exception(failure);
}
