// What a request brought (its password, the document's keys, its pages) is overwritten before
// the memory holding it is let go or used again: a resting companion goes on to serve later
// runs, and none of them may find an earlier one's secrets in it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace pxraster {

inline void wipe(std::string& text) {
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

// Overwrites the stack below the caller, where the frames of calls that have returned (MuPDF's
// key derivation among them) would stay.
[[gnu::noinline]] inline void scrubStack() {
    constexpr std::size_t kScrubbed = std::size_t{256} << 10;
    unsigned char area[kScrubbed];
    explicit_bzero(area, sizeof area);
}

} // namespace pxraster
