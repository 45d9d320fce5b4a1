// The process's malloc family, wrapped around glibc's own allocator so that every failure is
// seen: MuPDF's, openjpeg's, libjpeg's and ours alike; and so that nothing freed keeps what it
// held. A companion may serve several runs, and a run's password, the document's keys and the
// streams decrypted with them must be gone when the next run's file is read.
#include "render/companion/allocwatch.h"

#include "render/common/sanitized.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#ifndef PX_SANITIZED

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Plain data with static TLS: reading it inside malloc allocates nothing.
struct Watch {
    unsigned long failures;
    size_t retrySize; // of the latest failure, while the next call may be its retry
    bool retrying;
};
thread_local Watch t_watch;

// MuPDF answers a failed allocation by freeing cached objects and asking again for the same
// size at once; the first failure is taken back when that retry succeeds.
void* note(void* result, size_t size) {
    Watch& watch = t_watch;
    const bool retry = watch.retrying && watch.retrySize == size;
    if (result) {
        if (retry)
            --watch.failures;
        watch.retrying = false;
    } else {
        if (!retry)
            ++watch.failures;
        watch.retrying = true;
        watch.retrySize = size;
    }
    return result;
}

// glibc marks a block it mapped on its own in the size word before it. Unmapping gives its pages
// back to the kernel, which clears them before anyone gets them again: they need no wiping, and
// wiping would make pages resident that were never touched.
bool mappedAlone(void* block) {
    size_t sizeWord = 0;
    std::memcpy(&sizeWord, static_cast<char*>(block) - sizeof sizeWord, sizeof sizeWord);
    return (sizeWord & 2) != 0;
}

bool validAlignment(size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

} // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return note(__libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) noexcept {
    return note(__libc_calloc(count, size), count * size);
}

void free(void* block) noexcept {
    if (block && !mappedAlone(block))
        explicit_bzero(block, malloc_usable_size(block));
    __libc_free(block);
}

// A block that moves is copied here and wiped as it is freed; one that shrinks loses its tail.
void* realloc(void* old, size_t size) noexcept {
    if (!old)
        return malloc(size);
    if (size == 0) { // frees old and returns null, as glibc's does: no failure
        free(old);
        return nullptr;
    }
    if (mappedAlone(old)) // moved by remapping its pages, not by copying them
        return note(__libc_realloc(old, size), size);
    const size_t held = malloc_usable_size(old);
    if (size <= held) {
        explicit_bzero(static_cast<char*>(old) + size, held - size);
        return note(__libc_realloc(old, size), size); // in place
    }
    // Moving costs a copy and a wipe, so a block that grows is given room to grow again in
    // place: buffers grown a little at a time would otherwise be copied at every step.
    const size_t room = held + held / 2 > size ? held + held / 2 : size;
    void* moved = __libc_malloc(room);
    if (!moved && room != size)
        moved = __libc_malloc(size);
    note(moved, size);
    if (moved) {
        std::memcpy(moved, old, held);
        free(old);
    }
    return moved;
}

void* memalign(size_t alignment, size_t size) noexcept {
    return note(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (!validAlignment(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return note(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (!validAlignment(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* result = note(__libc_memalign(alignment, size), size);
    if (!result)
        return ENOMEM;
    *out = result;
    return 0;
}

} // extern "C"

namespace pxraster {

unsigned long failedAllocations() {
    // A count taken is final: a success after it retries nothing counted before.
    t_watch.retrying = false;
    return t_watch.failures;
}

} // namespace pxraster

#else

namespace pxraster {

unsigned long failedAllocations() {
    return 0;
}

} // namespace pxraster

#endif
