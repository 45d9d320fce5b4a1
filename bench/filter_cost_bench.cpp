// What the engine's confinement adds to one system call: times calls the engine makes while it
// draws and writes (pread and pwrite on a file, clock_gettime through the kernel, futex wakes)
// before and after entering the engine's own sandbox. Processor times of whole runs move by 15 %
// on a shared machine; this figure does not, and times the run's count of calls bound the cost.
//
//   filter_cost_bench [calls]       prints "<ns bare> <ns confined>" per call
#include "render/companion/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

double seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Nanoseconds per call over `calls` rounds of four calls, the fastest of five tries.
double perCall(int fd, long calls) {
    char byte = 0;
    int word = 0;
    double best = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const double start = seconds();
        for (long i = 0; i < calls; ++i) {
            timespec now{};
            ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
            if (::pwrite(fd, &byte, 1, 0) != 1 || ::pread(fd, &byte, 1, 0) != 1)
                std::abort();
            ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
        best = std::min(best, (seconds() - start) / static_cast<double>(calls * 4) * 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 500000;
    // An unnamed file, as the engine's image files are.
    const int fd = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
    if (fd < 0 || calls <= 0) {
        std::fprintf(stderr, "filter_cost_bench: %s\n", fd < 0 ? std::strerror(errno) : "calls?");
        return 2;
    }
    const double bare = perCall(fd, calls);
    if (const int rc = pxraster::enterSandbox(pxraster::engineFolder(), std::string())) {
        std::fprintf(stderr, "filter_cost_bench: no sandbox: %s\n", std::strerror(rc));
        return 1;
    }
    std::printf("%.1f %.1f\n", bare, perCall(fd, calls));
    return 0;
}
