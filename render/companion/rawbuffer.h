// Bytes that are not cleared when allocated. Bitmaps and compression buffers are written before
// they are read, and clearing a page's hundreds of megabytes costs time and, worse, makes every
// byte resident although a compressed page fills a small part of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace pxcodec {

class RawBuffer {
public:
    unsigned char* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    // At least `size` bytes; the contents are not kept when it grows. Throws std::bad_alloc.
    void grow(std::size_t size) {
        if (size > m_size) {
            m_data.reset();
            m_size = 0;
            m_data.reset(allocate(size));
            m_size = size;
        }
    }
    void release() {
        m_data.reset();
        m_size = 0;
    }
    // Clears what the buffer held without making it resident: whole pages are handed back, and
    // read as zeros when touched again (a compressed page's buffer is mostly never written).
    void wipe() {
        if (m_size == 0)
            return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(m_data.get());
        const std::uintptr_t end = start + m_size;
        const std::uintptr_t first = (start + page - 1) / page * page;
        const std::uintptr_t last = end / page * page;
        if (first >= last ||
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
            explicit_bzero(m_data.get(), m_size);
            return;
        }
        explicit_bzero(m_data.get(), first - start);
        explicit_bzero(reinterpret_cast<void*>(last), end - last);
    }

private:
    // A bitmap-sized buffer asks for huge pages: touching it then takes a fault every 2 MB
    // instead of every 4 KB, which is a good part of a small page's time.
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    static unsigned char* allocate(std::size_t size) {
        void* p = nullptr;
        if (size >= 2 * kHugePage) {
            const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
            if (p)
                ::madvise(p, rounded, MADV_HUGEPAGE);
        } else {
            p = std::malloc(size);
        }
        if (!p)
            throw std::bad_alloc();
        return static_cast<unsigned char*>(p);
    }

    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char[], Free> m_data;
    std::size_t m_size = 0;
};

} // namespace pxcodec
