// The rendering library: renders the pages of one PDF into image files, one call per handle
// (PxCallOpen takes the encoded request; conversion/callentries.h), or through PxRasterizePdf,
// which makes the same call of thirteen arguments. The rendering itself runs in the companion
// process beside this library, so that a page MuPDF never finishes, a runaway allocation, a
// crash or a file size limit never reaches the program that loaded us. Each calling thread
// keeps one companion for all its calls, since starting one costs as much as drawing a small
// page. This side hands it each request, follows the pages it reports (each call's progress),
// kills it when a page overruns its time or the call is cancelled; the next call then starts a
// fresh one. The companion is confined: this side opens the PDF for it and creates, names and
// removes its image files (outputs.h).
#include "conversion/callentries.h"
#include "conversion/formats.h"
#include "render/common/envnumber.h"
#include "render/common/outputnames.h"
#include "render/common/passfd.h"
#include "render/common/protocol.h"
#include "render/common/sanitized.h"
#include "render/library/outputs.h"
#include "render/library/resting.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" char** environ;

extern "C" __attribute__((visibility("default"))) int
PxRasterizePdf(const char* pdfPath, const char* targetPath, const char* password, int32_t zero,
               int32_t xDpi, int32_t yDpi, int32_t bitsPerPixel, int32_t tiffCompression,
               int32_t jpegQuality, int32_t grayscale, int32_t allInOne, int32_t firstPage,
               int32_t lastPage);
extern "C" __attribute__((visibility("default"))) void PxCancelRasterize(void);
extern "C" __attribute__((visibility("default"))) int
PxRasterizeProgress(int32_t* pagesDone, int32_t* pagesInRange, int32_t* bandThousandths);
extern "C" __attribute__((visibility("default"))) int PxRasterizeLastCall(int32_t* pageCount,
                                                                          int32_t* pagesDone,
                                                                          int32_t* pagesInRange,
                                                                          int32_t* pagesKept);
#define PX_EXPORT extern "C" __attribute__((visibility("default")))
PX_EXPORT PxCall* PxCallOpen(const char* request, size_t length);
PX_EXPORT int PxCallRun(PxCall* call);
PX_EXPORT void PxCallCancel(PxCall* call);
PX_EXPORT int PxCallProgress(PxCall* call, PxCallFigures* figures);
PX_EXPORT size_t PxCallReason(PxCall* call, char* text, size_t size);
PX_EXPORT void PxCallClose(PxCall* call);

namespace pxraster {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCompanionName = PX_COMPANION_NAME;
using pxformat::kMaxDpi;
// Time limits of a page (PX_PAGE_TIMEOUT_MS and PX_PAGE_TOTAL_TIMEOUT_MS set them in ms). A page
// fails with ETIME when it reports no progress for two minutes (each band drawn is progress),
// or when it is still not done ten minutes after it got to work: a poster of 200 x 200 inches
// at 300 dpi takes well under a minute, while a page of billions of tiny shapes would draw band
// after band for days. Opening the file until the page range is known has the no-progress
// limit too.
constexpr long kDefaultPageTimeoutMs = 120000;
constexpr long kDefaultPageTotalMs = 600000;
// The companion's address space (RLIMIT_AS): 1 GB. The workers' bitmaps share 512 MB (larger
// pages are drawn in bands), which leaves room for the document, MuPDF's cache and the stacks
// and malloc arenas of two workers; each worker beyond the second gets 96 MB more.
// PX_MEMORY_LIMIT_MB sets the limit exactly.
constexpr long long kBaseMemoryBytes = 1LL << 30;
constexpr long long kPerWorkerBytes = 96LL << 20;
constexpr unsigned kWorkersInBase = 2;
constexpr int kPollMs = 50; // how soon a cancel or an overrun page is noticed

#ifndef PX_SANITIZED
long long memoryLimit() {
    if (const long mb = envNumber("PX_MEMORY_LIMIT_MB", 0))
        return static_cast<long long>(mb) << 20;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    return kBaseMemoryBytes +
           kPerWorkerBytes * (workers > kWorkersInBase ? workers - kWorkersInBase : 0);
}
#endif

// Set before the companion reads its request, so before it allocates for the document.
void limitMemory(pid_t pid) {
#ifdef PX_SANITIZED
    (void)pid; // the sanitizers reserve terabytes of address space up front
#else
    const long long limit = memoryLimit();
    const rlimit memory{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    prlimit(pid, RLIMIT_AS, &memory, nullptr);
#endif
}

// What PxRasterizeProgress tells of a call.
struct Figures {
    int32_t pagesDone = 0, pagesInRange = 0, bandThousandths = 0;
    int32_t pageCount = 0; // of the document, once it is open; 0 before
    int32_t pagesKept = 0; // whose images stood there already
};

// The calling thread's latest call that has returned, for PxRasterizeLastCall.
thread_local bool haveLastCall = false;
thread_local Figures lastCall;

// One call, through a handle or the 13-argument entry. PxCancelRasterize reaches exactly the
// calls that run when it is made; a handle's own cancel reaches its call alone, even before it
// runs.
struct Call {
    std::atomic<bool> cancelled{false};
    Figures figures;      // guarded by runningMutex, so a reader sees the figures of one moment
    std::string reason;   // guarded by runningMutex: why the call failed, when told
    bool running = false; // guarded by runningMutex
    Call* next = nullptr;
};

std::mutex runningMutex;
Call* runningCalls = nullptr; // the most recently started first

class RunningCall {
public:
    explicit RunningCall(Call& call) : call_(call) {
        std::lock_guard<std::mutex> lock(runningMutex);
        call_.running = true;
        call_.next = runningCalls;
        runningCalls = &call_;
    }
    ~RunningCall() {
        std::lock_guard<std::mutex> lock(runningMutex);
        call_.running = false;
        for (Call** link = &runningCalls; *link; link = &(*link)->next) {
            if (*link == &call_) {
                *link = call_.next;
                break;
            }
        }
    }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

private:
    Call& call_;
};

void cancelRunningCalls() {
    std::lock_guard<std::mutex> lock(runningMutex);
    for (Call* call = runningCalls; call; call = call->next)
        call->cancelled = true;
}

void publish(Call& call, const Figures& figures) {
    std::lock_guard<std::mutex> lock(runningMutex);
    call.figures = figures;
}

void publishReason(Call& call, const std::string& reason) {
    std::lock_guard<std::mutex> lock(runningMutex);
    call.reason = reason;
}

std::string reasonOf(Call& call) {
    std::lock_guard<std::mutex> lock(runningMutex);
    return call.reason;
}

// What an image failure report tells, for the user.
std::string imageFailureText(const Report& report) {
    const std::string image =
        report.width > 0 && report.height > 0
            ? "image " + std::to_string(report.width) + "\u00d7" + std::to_string(report.height)
            : std::string("an image");
    return "page " + std::to_string(report.page) + ": " + image +
           (report.result == EFBIG ? " is too large to decode" : " cannot be decoded");
}

// A call's figures, and whether it runs.
bool figuresOf(Call& call, Figures& figures) {
    std::lock_guard<std::mutex> lock(runningMutex);
    figures = call.figures;
    return call.running;
}

// The figures of the most recently started call still running; false when none runs.
bool latestFigures(Figures& figures) {
    std::lock_guard<std::mutex> lock(runningMutex);
    if (!runningCalls)
        return false;
    figures = runningCalls->figures;
    return true;
}

std::string companionPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PxRasterizePdf), &info) || !info.dli_fname)
        return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) +
           kCompanionName;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void release() { fd_ = -1; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Starts the companion with the channel as kChannelFd, /dev/null as stdin, stdout and stderr,
// every other descriptor closed and default signal handling. Returns 0 or an errno value.
// A rest path, when given, is the companion's argument.
int spawnCompanion(const std::string& path, int channel, const std::string& restPath, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = posix_spawnattr_setsigmask(&attr, &none);
    if (!rc)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (!rc)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (!rc)
        rc = posix_spawn_file_actions_adddup2(&actions, channel, kChannelFd);
    for (int fd = 0; fd <= 2 && !rc; ++fd)
        rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                              fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (!rc)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
    if (!rc) {
        char* argv[] = {const_cast<char*>(kCompanionName),
                        restPath.empty() ? nullptr : const_cast<char*>(restPath.c_str()), nullptr};
        rc = posix_spawn(pid, path.c_str(), &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOMEM || rc == EAGAIN)
        return ENOMEM;
    return rc ? EIO : 0; // a missing or broken companion is the installation's fault
}

// `attached`, when >= 0, rides on the first byte.
bool sendAll(int fd, const std::string& data, int attached = -1) {
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n =
            sendWithFd(fd, data.data() + sent, data.size() - sent, sent == 0 ? attached : -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// What the companion reported so far.
struct Progress {
    struct Page {
        Clock::time_point latest;  // of its latest B report: the no-progress limit counts from here
        Clock::time_point working; // of its latest B without bands: it got to work (again) then
        int32_t thousandths = 0;   // of a page in bands, drawn so far
    };
    bool ranged = false;
    int32_t pageCount = 0, first = 0, last = 0, count = 0;
    int32_t pagesDone = 0, pagesKept = 0;
    std::map<int32_t, Page> rendering; // begun, not done
    std::vector<Report> questions;     // Standing, OpenFile and KeepFile, not answered yet
    // A page's image is done once it has its final name, before the engine says so: a call
    // ended in between still counts it.
    std::set<int32_t> keptBeforeDone;
    bool finished = false;
    int32_t result = 0;
    std::string reason; // what the result does not tell by itself

    // False for a line the companion of this build never writes.
    bool take(std::string_view line) {
        Report report;
        if (!decodeReport(line, report))
            return false;
        switch (report.kind) {
        case ReportKind::Pages:
            pageCount = report.pageCount;
            break;
        case ReportKind::Range:
            ranged = true;
            pageCount = report.pageCount;
            first = report.first;
            last = report.last;
            count = report.count;
            break;
        case ReportKind::Busy: {
            Page& page = rendering[report.page];
            page.latest = Clock::now();
            // A page waiting for others says so every second; its bands do not count as waiting.
            if (report.bandCount == 0 || page.working == Clock::time_point{})
                page.working = page.latest;
            if (report.bandCount > 0) {
                const auto drawn =
                    static_cast<int32_t>(int64_t{report.bandsDone} * 1000 / report.bandCount);
                page.thousandths = std::max(page.thousandths, drawn);
            }
            break;
        }
        case ReportKind::Done:
            rendering.erase(report.page);
            if (!keptBeforeDone.erase(report.page))
                ++pagesDone;
            break;
        case ReportKind::Standing:
        case ReportKind::OpenFile:
        case ReportKind::KeepFile:
            questions.push_back(report);
            break;
        case ReportKind::ImageFailed:
            reason = imageFailureText(report);
            break;
        case ReportKind::Result:
            finished = true;
            result = report.result;
            break;
        }
        return true;
    }

    Figures figures() const {
        Figures f;
        f.pagesDone = pagesDone;
        f.pagesInRange = ranged ? count : 0;
        f.pageCount = pageCount;
        f.pagesKept = pagesKept;
        int64_t thousandths = 0;
        for (const auto& [number, page] : rendering)
            thousandths += page.thousandths;
        f.bandThousandths = static_cast<int32_t>(std::min<int64_t>(thousandths, INT32_MAX));
        return f;
    }
};

enum class Reading { More, Ended, Garbled };

// Takes the complete lines that are there.
Reading readReports(int fd, std::string& pending, Progress& progress) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Reading::More
                                                                         : Reading::Ended;
    if (n == 0)
        return Reading::Ended;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        if (!progress.take(std::string_view(pending).substr(start, end + 1 - start)))
            return Reading::Garbled;
    pending.erase(0, start);
    return pending.size() < kMaxReportBytes ? Reading::More : Reading::Garbled;
}

// Answers the companion's questions about its files. False when the channel failed.
bool answer(int channel, Progress& progress, Outputs& outputs) {
    for (const Report& question : progress.questions) {
        int fd = -1;
        int rc = 0;
        if (question.kind == ReportKind::Standing) {
            rc = outputs.standing(question.page, progress.pageCount);
            if (rc == EEXIST) // the page is not drawn: its image stays
                progress.pagesKept += question.page == 0 ? progress.count : 1;
        } else if (question.kind == ReportKind::OpenFile) {
            rc = outputs.create(question.page, progress.first, progress.last, progress.pageCount,
                                &fd);
        } else {
            rc = outputs.keep(question.page);
            if (rc == 0 && question.page > 0 &&
                progress.keptBeforeDone.insert(question.page).second)
                ++progress.pagesDone;
        }
        if (!sendAll(channel, encodeAnswer(rc), fd))
            return false;
    }
    progress.questions.clear();
    return true;
}

void reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Children let go to rest: reaped once they end, whenever an engine starts.
std::mutex restingChildrenMutex;
std::vector<pid_t> restingChildren;

void letGoToRest(pid_t pid) {
    std::lock_guard<std::mutex> lock(restingChildrenMutex);
    restingChildren.push_back(pid);
}

void reapRestedChildren() {
    std::lock_guard<std::mutex> lock(restingChildrenMutex);
    std::erase_if(restingChildren, [](pid_t pid) {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) != 0;
    });
}

// A companion and our end of its channel. Destroying it ends the companion, or lets it rest at
// its rest path (empty: it never rests). One taken over from an earlier run is not our child:
// it is signalled and awaited through its pidfd.
class Engine {
public:
    Engine(pid_t pid, int channel, std::string settings, std::string restPath, int pidfd = -1)
        : pid_(pid), owner_(::getpid()), channel_(channel), pidfd_(pidfd),
          settings_(std::move(settings)), restPath_(std::move(restPath)) {}
    ~Engine() {
        // A process forked from ours inherits this object but not the child: it only lets go of
        // the channel.
        if (pid_ <= 0 || owner_ != ::getpid())
            return;
        // Only an idle companion is let go of this way: it holds no temporary file and no
        // half-written image, so ending it outright loses nothing and waits for nothing. One
        // that may rest goes on to wait for the next run when its channel closes.
        channel_.reset();
        if (!restPath_.empty()) {
            if (pidfd_.get() < 0)
                letGoToRest(pid_);
            return;
        }
        signal(SIGKILL);
        awaitEnd();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int channel() const { return channel_.get(); }

    // Whether it was started by this process with the settings a call would start one with now.
    bool suits(const std::string& settings) const {
        return owner_ == ::getpid() && settings_ == settings;
    }

    // An idle companion says nothing: anything to read, or a closed channel, means it died or
    // went astray since its last call.
    bool idle() const {
        pollfd watched{channel_.get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

    // Kills it and awaits its end.
    void kill() {
        signal(SIGKILL);
        reapEnded();
    }

    // Awaits a companion whose channel ended (or that was killed). Its socket goes too: no
    // later run is to try it.
    void reapEnded() {
        awaitEnd();
        pid_ = -1;
        if (!restPath_.empty())
            ::unlink(restPath_.c_str());
    }

private:
    void signal(int number) {
        if (pidfd_.get() >= 0)
            ::syscall(SYS_pidfd_send_signal, pidfd_.get(), number, nullptr, 0);
        else
            ::kill(pid_, number);
    }

    void awaitEnd() {
        if (pidfd_.get() < 0) {
            int status = 0;
            reap(pid_, &status);
            return;
        }
        pollfd watched{pidfd_.get(), POLLIN, 0};
        while (::poll(&watched, 1, 1000) < 0 && errno == EINTR) {
        }
    }

    pid_t pid_;
    pid_t owner_;
    Fd channel_;
    Fd pidfd_;
    std::string settings_;
    std::string restPath_;
};

// Whatever a companion takes in once, at its start, that changes what it may do or how it
// draws: the environment it reads (its sandbox too), the limits and processors it inherits, its
// memory limit, and its own build (the file at its path may have been replaced since). A call
// made after any of them changed gets a companion that follows them, never a resting one.
std::string engineSettings() {
    std::string settings;
    for (const char* name : {"PX_SANDBOX", "PX_MEMORY_LIMIT_MB", "PX_RENDER_THREADS", "PX_BAND_KB",
                             "PX_BITMAP_BUDGET_MB", "PX_GIF_QUANTIZE_ALWAYS", "GLIBC_TUNABLES"}) {
        const char* value = std::getenv(name);
        settings += value ? value : "-";
        settings += '\n';
    }
    const auto number = [&settings](unsigned long long value) {
        settings += std::to_string(value);
        settings += ' ';
    };
    for (const __rlimit_resource resource :
         {RLIMIT_AS, RLIMIT_DATA, RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_STACK, RLIMIT_NOFILE,
          RLIMIT_NPROC, RLIMIT_CORE, RLIMIT_MEMLOCK}) {
        rlimit limit{};
        getrlimit(resource, &limit);
        number(limit.rlim_cur);
        number(limit.rlim_max);
    }
#ifndef PX_SANITIZED
    number(static_cast<unsigned long long>(memoryLimit()));
#endif
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    number(sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0);
    number(std::thread::hardware_concurrency());
    struct stat build {};
    ::stat(companionPath().c_str(), &build);
    for (const unsigned long long value : {static_cast<unsigned long long>(build.st_dev),
                                           static_cast<unsigned long long>(build.st_ino),
                                           static_cast<unsigned long long>(build.st_size),
                                           static_cast<unsigned long long>(build.st_mtim.tv_sec),
                                           static_cast<unsigned long long>(build.st_mtim.tv_nsec),
                                           static_cast<unsigned long long>(build.st_ctim.tv_sec),
                                           static_cast<unsigned long long>(build.st_ctim.tv_nsec)})
        number(value);
    return settings;
}

// The companion of the calling thread. Only the thread that started it uses it: the companion
// also ends when that thread does (its parent-death signal follows the thread).
thread_local std::unique_ptr<Engine> threadEngine;

int startEngine(std::unique_ptr<Engine>& engine, const std::string& settings) {
    const std::string companion = companionPath();
    if (companion.empty())
        return EIO;
    reapRestedChildren();
    const std::string key = restKey(companion, settings);
    if (TakenOver taken; takeOverResting(key, taken)) {
        Fd channel(taken.channel), pidfd(taken.pidfd);
        engine =
            std::make_unique<Engine>(taken.pid, channel.get(), settings, taken.path, pidfd.get());
        channel.release();
        pidfd.release();
        return 0;
    }
    const std::string restPath = newRestPath(key);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return errno == EMFILE || errno == ENFILE ? errno : ENOMEM;
    Fd channel(pair[0]);
    Fd childEnd(pair[1]);
    pid_t pid = -1;
    if (const int rc = spawnCompanion(companion, childEnd.get(), restPath, &pid))
        return rc;
    limitMemory(pid);
    try {
        engine = std::make_unique<Engine>(pid, channel.get(), settings, restPath);
    } catch (...) {
        ::kill(pid, SIGKILL);
        int status = 0;
        reap(pid, &status);
        throw;
    }
    channel.release();
    return 0;
}

// Loading the library means calls will follow: the loading thread's companion starts now, so
// that it gets ready while the caller still prepares its first call.
__attribute__((constructor)) void startEngineOnLoad() {
    try {
        if (!threadEngine)
            startEngine(threadEngine, engineSettings());
    } catch (...) {
        // The first call tries again and reports what fails.
    }
}

struct Served {
    int result = 0;
    bool heardNothing = true; // the companion ended before it said a word about the request
    bool keep = false;        // the companion is fine for the next call
    Figures figures;
    std::string reason;
};

// One request on the engine, from handing it over with the PDF until its result.
Served serve(Engine& engine, const Request& request, int pdfFd, Call& call) {
    const auto timeout =
        std::chrono::milliseconds(envNumber("PX_PAGE_TIMEOUT_MS", kDefaultPageTimeoutMs));
    const auto totalTimeout =
        std::chrono::milliseconds(envNumber("PX_PAGE_TOTAL_TIMEOUT_MS", kDefaultPageTotalMs));
    const auto started = Clock::now();

    Progress progress;
    Served served;
    int killedFor = 0;
    bool ended = false;
    std::string pending;
    // Files not kept go when the call ends: the engine has finished with them, or is gone.
    const pxformat::OutputFormat* format = pxformat::formatOf(request.format);
    Outputs outputs(parseTarget(request.targetPath),
                    request.allInOne != 0 && format != nullptr && format->multiPage,
                    request.nameTemplate, request.onConflict);
    if (!sendAll(engine.channel(), frameRequest(request), pdfFd))
        ended = true;
    while (!killedFor && !ended && !progress.finished) {
        pollfd watched{engine.channel(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, kPollMs);
        if (ready > 0) {
            const Reading reading = readReports(engine.channel(), pending, progress);
            if (reading != Reading::Ended)
                served.heardNothing = false;
            if (!answer(engine.channel(), progress, outputs))
                ended = true;
            publish(call, progress.figures());
            if (reading == Reading::Ended)
                ended = true;
            if (reading == Reading::Garbled)
                killedFor = EIO; // a companion of another build: the installation is broken
        } else if (ready < 0 && errno != EINTR) {
            killedFor = EIO;
        }
        // Checked on every turn, not only when the engine is quiet: one that streams pages
        // keeps poll busy, and a cancel or an overrun page must still be seen at once.
        if (killedFor || ended || progress.finished)
            break;
        if (call.cancelled) {
            killedFor = ECANCELED;
            break;
        }
        const auto now = Clock::now();
        // Before the range is known: opening the file, walking its page tree, measuring pages.
        if (!progress.ranged && now - started > timeout)
            killedFor = ETIME;
        for (const auto& [number, page] : progress.rendering)
            if (now - page.latest > timeout || now - page.working > totalTimeout)
                killedFor = ETIME;
    }
    if (killedFor)
        engine.kill();
    else if (!progress.finished)
        engine.reapEnded();

    served.keep = !killedFor && progress.finished;
    served.result = killedFor ? killedFor : progress.finished ? progress.result : EIO;
    served.figures = progress.figures();
    if (progress.finished && progress.result != 0)
        served.reason = progress.reason;
    return served;
}

int supervise(const Request& request, int pdfFd, Call& call) {
    const std::string settings = engineSettings();
    for (int attempt = 0;; ++attempt) {
        const bool reused = threadEngine && threadEngine->suits(settings) && threadEngine->idle();
        if (!reused)
            threadEngine.reset();
        if (!threadEngine) {
            if (const int rc = startEngine(threadEngine, settings))
                return rc;
        }
        const Served served = serve(*threadEngine, request, pdfFd, call);
        if (!served.keep)
            threadEngine.reset();
        // A kept companion that died idle just before the call (killed from outside, say) is
        // no fault of this file: it gets one fresh companion.
        if (reused && !served.keep && served.heardNothing && served.result == EIO && attempt == 0)
            continue;
        haveLastCall = true;
        lastCall = served.figures;
        publish(call, served.figures);
        publishReason(call, served.reason);
        return served.result;
    }
}

// Whether the request is one this library can carry out; 0 or EINVAL.
int checkRequest(const Request& request) {
    if (request.targetPath.empty())
        return EINVAL;
    if (request.xDpi < 1 || request.yDpi < 1 || request.xDpi > kMaxDpi || request.yDpi > kMaxDpi)
        return EINVAL;
    if (request.bitsPerPixel != 24 && request.bitsPerPixel != 8 && request.bitsPerPixel != 1)
        return EINVAL;
    const pxformat::OutputFormat* format = pxformat::formatOf(request.format);
    if (format == nullptr || format->id != request.format)
        return EINVAL;
    if (request.fitWidth < 0 || request.fitHeight < 0 || request.longSide < 0 ||
        request.onConflict < ConflictOverwrite || request.onConflict > ConflictRename)
        return EINVAL;
    // A name, never a path: nothing is written outside the target's folder.
    if (request.nameTemplate.find('/') != std::string::npos)
        return EINVAL;
    return 0;
}

// One call from its request to its result.
int run(const Request& request, Call& call) {
    if (request.pdfPath.empty())
        return ENOENT;
    if (const int rc = checkRequest(request))
        return rc;

    // Opened here, in the caller's process, for the confined companion. Not blocking: a named
    // pipe given as the file must not stall us before it is refused.
    const Fd pdf(::open(request.pdfPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int openError = errno;
    struct stat st {};
    if (pdf.get() < 0 || ::fstat(pdf.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        haveLastCall = true;
        lastCall = {};
        if (pdf.get() >= 0)
            return EINVAL; // a folder or a device is no PDF
        return openError == ENOENT || openError == ENOTDIR ? ENOENT
               : openError == EACCES || openError == EPERM ? EACCES
                                                           : EINVAL;
    }
    const RunningCall running(call);
    if (call.cancelled)
        return ECANCELED;
    return supervise(request, pdf.get(), call);
}

// The 13-argument entry: the format is the target's extension.
int rasterize(const char* pdfPath, const char* targetPath, const char* password, int xDpi, int yDpi,
              int bitsPerPixel, int tiffCompression, int jpegQuality, int grayscale, int allInOne,
              int firstPage, int lastPage) {
    if (!pdfPath || !*pdfPath)
        return ENOENT;
    if (!targetPath || !*targetPath)
        return EINVAL;
    Request request;
    request.pdfPath = pdfPath;
    request.targetPath = targetPath;
    request.hasPassword = password != nullptr;
    request.password = password ? password : "";
    request.xDpi = xDpi;
    request.yDpi = yDpi;
    request.bitsPerPixel = bitsPerPixel;
    request.tiffCompression = tiffCompression;
    request.jpegQuality = jpegQuality;
    request.grayscale = grayscale;
    request.allInOne = allInOne;
    request.firstPage = firstPage;
    request.lastPage = lastPage;
    if (const pxformat::OutputFormat* format =
            pxformat::formatOfExtension(parseTarget(request.targetPath).ext))
        request.format = format->id;
    Call call;
    return run(request, call);
}

// Errors as the C entries return them; nothing may escape into C code.
template <typename Work> int guarded(Work work) {
    int rc = 0;
    try {
        rc = work();
    } catch (const std::bad_alloc&) {
        rc = ENOMEM;
    } catch (...) {
        rc = EIO;
    }
    errno = rc;
    return rc == 0 ? 0 : -1;
}

} // namespace
} // namespace pxraster

// A handle: its request and its call, which its own cancel and progress reach.
struct PxCall {
    pxraster::Request request;
    pxraster::Call call;
    std::atomic<bool> ran{false};
};

extern "C" int PxRasterizePdf(const char* pdfPath, const char* targetPath, const char* password,
                              int32_t /*zero*/, int32_t xDpi, int32_t yDpi, int32_t bitsPerPixel,
                              int32_t tiffCompression, int32_t jpegQuality, int32_t grayscale,
                              int32_t allInOne, int32_t firstPage, int32_t lastPage) {
    return pxraster::guarded([&] {
        return pxraster::rasterize(pdfPath, targetPath, password, xDpi, yDpi, bitsPerPixel,
                                   tiffCompression, jpegQuality, grayscale, allInOne, firstPage,
                                   lastPage);
    });
}

extern "C" void PxCancelRasterize(void) {
    try {
        pxraster::cancelRunningCalls();
    } catch (...) {
        // Locking failed: nothing is left to do, and nothing may escape into C code.
    }
}

extern "C" int PxRasterizeProgress(int32_t* pagesDone, int32_t* pagesInRange,
                                   int32_t* bandThousandths) {
    pxraster::Figures figures;
    bool running = false;
    try {
        running = pxraster::latestFigures(figures);
    } catch (...) {
        figures = {}; // locking failed: report nothing rather than let it reach C code
    }
    if (pagesDone)
        *pagesDone = figures.pagesDone;
    if (pagesInRange)
        *pagesInRange = figures.pagesInRange;
    if (bandThousandths)
        *bandThousandths = figures.bandThousandths;
    return running ? 1 : 0;
}

extern "C" int PxRasterizeLastCall(int32_t* pageCount, int32_t* pagesDone, int32_t* pagesInRange,
                                   int32_t* pagesKept) {
    const pxraster::Figures figures =
        pxraster::haveLastCall ? pxraster::lastCall : pxraster::Figures{};
    if (pageCount)
        *pageCount = figures.pageCount;
    if (pagesDone)
        *pagesDone = figures.pagesDone;
    if (pagesInRange)
        *pagesInRange = figures.pagesInRange;
    if (pagesKept)
        *pagesKept = figures.pagesKept;
    return pxraster::haveLastCall ? 1 : 0;
}

extern "C" PxCall* PxCallOpen(const char* request, size_t length) {
    if (request == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        auto call = std::make_unique<PxCall>();
        if (!pxraster::decodeRequest(std::string_view(request, length), call->request)) {
            errno = EINVAL;
            return nullptr;
        }
        return call.release();
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
}

extern "C" int PxCallRun(PxCall* call) {
    if (call == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (call->ran.exchange(true)) {
        errno = EALREADY;
        return -1;
    }
    return pxraster::guarded([call] { return pxraster::run(call->request, call->call); });
}

extern "C" void PxCallCancel(PxCall* call) {
    if (call != nullptr)
        call->call.cancelled = true;
}

extern "C" int PxCallProgress(PxCall* call, PxCallFigures* figures) {
    pxraster::Figures f;
    bool running = false;
    if (call != nullptr) {
        try {
            running = pxraster::figuresOf(call->call, f);
        } catch (...) {
            f = {};
        }
    }
    if (figures)
        *figures = {f.pageCount, f.pagesDone, f.pagesInRange, f.bandThousandths, f.pagesKept};
    return running ? 1 : 0;
}

extern "C" size_t PxCallReason(PxCall* call, char* text, size_t size) {
    std::string reason;
    if (call != nullptr) {
        try {
            reason = pxraster::reasonOf(call->call);
        } catch (...) {
            reason.clear();
        }
    }
    if (text != nullptr && size > 0) {
        const size_t n = std::min(reason.size(), size - 1);
        std::memcpy(text, reason.data(), n);
        text[n] = '\0';
    }
    return reason.size();
}

extern "C" void PxCallClose(PxCall* call) {
    delete call;
}
