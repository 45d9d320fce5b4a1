// Between runs of the command an idle companion may wait a little for the next run to take it
// over: a shell loop that starts the command for every few files then does not pay for a fresh
// process, its libraries and its first touch of memory each time.
#pragma once

#include <string>

namespace pxraster {

// The socket the companion rests at, made at `path` (in the user's private folder) and listened
// at before the companion confines itself: confined, it can make no socket at all. Not blocking.
// -1 when it cannot be made.
int openRestSocket(const std::string& path);

// Waits at `listening` for at most `ms` milliseconds. Returns the channel of the first caller of
// this user that connects, the greeting already sent, or -1 when none came.
int restUntilCalled(int listening, long ms);

// Closes on every caller waiting at `listening`: a companion that is not resting serves nobody
// else, and a caller must not wait for a greeting that would come only after its work is done.
void turnAwayCallers(int listening);

} // namespace pxraster
