/*
 * Lets an idle companion wait at a Unix stream socket for the next run. openRestSocket makes and
 * listens at the socket. restUntilCalled then polls it until a deadline and returns the first
 * accepted caller of the same user, already greeted. turnAwayCallers drops pending callers. The
 * socket is non-blocking, so accepts return at once when nobody waits.
 */
#include "render/companion/rest.h"

#include "render/common/protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pxraster {

int openRestSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path filling sun_path would leave no room for its terminating zero, which the copy of
    // size()+1 bytes brings along.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0)
        return -1;
    // A backlog of one: a second caller racing for this companion is refused, not left waiting.
    const bool bound =
        ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (bound && ::listen(listening, 1) == 0)
        return listening;
    // Bound but not listening: the name already made on disk is removed before giving up.
    if (bound)
        ::unlink(path.c_str());
    ::close(listening);
    return -1;
}

int restUntilCalled(int listening, long ms) {
    if (ms <= 0 || listening < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The time left is recomputed each round, so EINTR, a failed accept or a refused caller
        // never stretches the wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        pollfd watched{listening, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const int caller = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0)
            continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        // The folder is the user's own; a caller of another user is refused all the same.
        if (::getsockopt(caller, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
            peer.uid == ::getuid() &&
            ::send(caller, kRestGreeting, sizeof kRestGreeting - 1, MSG_NOSIGNAL) ==
                static_cast<ssize_t>(sizeof kRestGreeting - 1))
            return caller;
        ::close(caller);
    }
}

void turnAwayCallers(int listening) {
    // The loop ends at the first accept that finds no caller waiting, or fails.
    for (int caller; (caller = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(caller);
}

} // namespace pxraster
