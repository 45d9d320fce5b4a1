// Entry points of the companion library: argument checks, choice of the pixel
// layout, dispatch to the writer of the format. No exception leaves here.
#include "render/companion/pxcodec_p.h"

#include "conversion/formats.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <string_view>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pxcodec {

namespace {

enum class Format { Jpeg, Bmp, Png, Gif, Tiff, Pcx, Tga, Webp, Jxl, Avif, Unknown };

// The writer of each row of the format table. Encoders that take the page whole and stop the
// process when an allocation fails (libjxl, libavif) say what they hold beside the page, in
// bytes a pixel, lossy and lossless: the peaks of their resident memory on rendered pages.
// libjxl's lossy encoder holds a page shorter than a group (256 rows) about as if it were that
// tall: 65536 x 8 pixels took 250 MB, 65536 x 300 less than 100.
struct Writer {
    std::string_view id;
    Format format;
    uint64_t wholeLossy = 0;
    uint64_t wholeLossless = 0;
    int lossyRows = 0; // rows counted at least
};
constexpr Writer kWriters[] = {
    {"jpg", Format::Jpeg},         {"bmp", Format::Bmp},   {"png", Format::Png},
    {"gif", Format::Gif},          {"tiff", Format::Tiff}, {"pcx", Format::Pcx},
    {"tga", Format::Tga},          {"webp", Format::Webp}, {"jxl", Format::Jxl, 64, 64, 256},
    {"avif", Format::Avif, 40, 40}};

const pxformat::OutputFormat* rowOf(const char* ext) {
    return ext ? pxformat::formatOfExtension(ext) : nullptr;
}

const Writer* writerOf(const char* ext) {
    if (const pxformat::OutputFormat* row = rowOf(ext))
        for (const Writer& w : kWriters)
            if (w.id == row->id)
                return &w;
    return nullptr;
}

Format formatOf(const char* ext) {
    const Writer* w = writerOf(ext);
    return w ? w->format : Format::Unknown;
}

// What the encoders running side by side may hold together, and what the engine holds of its
// address space beside one running alone (code, MuPDF's store, the workers' stacks, malloc's
// arenas, the bitmaps). A page beyond the rest of the limit is ENOMEM before its encoder starts,
// where the library would have stopped the process part way: with the default gigabyte, JPEG
// XL holds a letter or A4 page up to 300 dpi, AVIF up to about 380 (a letter page at 320 dpi
// stopped libjxl).
constexpr uint64_t kWholeImageBudget = uint64_t{512} << 20;
constexpr uint64_t kEngineOwn = uint64_t{448} << 20;

uint64_t aloneLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur > kEngineOwn ? limit.rlim_cur - kEngineOwn : 0;
}

// The encoders that take the page whole go through here: others join a running one while
// they fit the budget together, and one too large for it runs alone.
class WholeImageGate {
public:
    int enter(uint64_t bytes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (bytes > aloneLimit())
            return ENOMEM;
        m_left.wait(lock, [&] { return m_held == 0 || m_held + bytes <= kWholeImageBudget; });
        // What malloc kept of earlier pages goes back first: these encoders ask for their
        // planes in large blocks, which freed memory kept in pieces cannot serve.
        if (m_held == 0)
            ::malloc_trim(0);
        m_held += bytes;
        return 0;
    }
    void leave(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= bytes;
        m_left.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    uint64_t m_held = 0; // what the encoders running now were let in with
};

WholeImageGate& wholeImageGate() {
    static WholeImageGate gate;
    return gate;
}

// What an encoder holds whatever the page's size.
constexpr uint64_t kEncoderOverhead = uint64_t{32} << 20;

class WholeImagePass {
public:
    WholeImagePass(const char* ext, const px_image& img, const px_options& opt) {
        const Writer* w = writerOf(ext);
        const uint64_t perPixel = w ? (opt.lossless ? w->wholeLossless : w->wholeLossy) : 0;
        if (perPixel == 0)
            return;
        const int rows = opt.lossless ? img.height : std::max(img.height, w->lossyRows);
        m_bytes = perPixel * static_cast<uint64_t>(img.width) * static_cast<uint64_t>(rows) +
                  kEncoderOverhead;
        m_error = wholeImageGate().enter(m_bytes);
        if (m_error)
            m_bytes = 0;
    }
    ~WholeImagePass() {
        if (m_bytes)
            wholeImageGate().leave(m_bytes);
    }
    WholeImagePass(const WholeImagePass&) = delete;
    WholeImagePass& operator=(const WholeImagePass&) = delete;
    int error() const { return m_error; }

private:
    uint64_t m_bytes = 0;
    int m_error = 0;
};

bool validImage(const px_image* img) {
    if (img == nullptr || img->width <= 0 || img->height <= 0)
        return false;
    if (img->components != 1 && img->components != 3 && img->components != 4)
        return false;
    if (img->samples == nullptr)
        return img->bands != nullptr && img->bands->fetch != nullptr;
    const auto minStride = static_cast<ptrdiff_t>(img->width) * img->components;
    return std::llabs(img->stride) >= minStride;
}

bool validOptions(const px_options* opt) {
    return opt != nullptr &&
           (opt->bits_per_pixel == 24 || opt->bits_per_pixel == 8 || opt->bits_per_pixel == 1);
}

// Formats other than TIFF have no 1-bit output here: they get grey instead.
Tone toneOf(const px_image& img, const px_options& opt) {
    if (opt.grayscale || opt.bits_per_pixel != 24 || img.components == 1)
        return Tone::Grey;
    return img.components == 4 ? Tone::ColourAlpha : Tone::Colour;
}

// Transparency only where the format keeps it, in colour: anything else would lose it silently.
bool keepsAlpha(const char* ext, Tone tone) {
    const pxformat::OutputFormat* row = rowOf(ext);
    return tone == Tone::ColourAlpha && row != nullptr && row->alpha;
}

// Uncompressed bytes of one image's samples as the format stores them.
uint64_t storedBytes(Format format, const px_options& opt, int components, int width, int height) {
    px_image probe{};
    probe.components = components;
    const Tone tone = format == Format::Tiff ? tiffTone(components, opt) : toneOf(probe, opt);
    const auto w = static_cast<uint64_t>(width);
    const uint64_t row = tone == Tone::Bilevel ? (w + 7) / 8 : w * channelsOf(tone);
    return row * static_cast<uint64_t>(height);
}

// `components` of the image the writer is given (the public check assumes RGB).
int checkSize(const char* ext, const px_options& opt, int components, int width, int height) {
    const pxformat::OutputFormat* row = rowOf(ext);
    if (row == nullptr || width <= 0 || height <= 0)
        return EINVAL;
    if (!pxformat::fitsFormat(*row, width, height))
        return EFBIG;
    if (formatOf(ext) == Format::Bmp) {
        // Rows padded to four bytes; the whole file's size is a 32-bit field.
        const uint64_t bytes =
            (storedBytes(Format::Bmp, opt, components, width, 1) + 3) & ~uint64_t{3};
        return 14 + 40 + 1024 + bytes * static_cast<uint64_t>(height) > 0xFFFFFFFFu ? EFBIG : 0;
    }
    return 0; // PNG's and TIFF's sides are 31 and 32 bits; BigTIFF past 4 GiB
}

bool needsBigTiff(uint64_t stored) {
    // LZW may grow data by half; the directory and strip tables need room too.
    return stored + stored / 2 + (uint64_t{16} << 20) > 0xFFFFFFFFu;
}

// Where an image goes: a descriptor handed over (fd >= 0), else a path to create.
struct Destination {
    const char* path;
    int fd;
};

int writeSingleTiff(Destination to, const px_image& img, const px_options& opt) {
    px_options o = opt;
    if (needsBigTiff(storedBytes(Format::Tiff, opt, img.components, img.width, img.height)))
        o.big_tiff = 1;
    px_tiff_writer* w = nullptr;
    int err = tiffOpen(to.path, to.fd, o, &w);
    if (err != 0)
        return err;
    err = tiffAddPage(w, img);
    if (err != 0) {
        tiffDiscard(w);
        return err;
    }
    return tiffClose(w);
}

int writeImage(Destination to, const char* ext, const px_image& img, const px_options& opt) {
    const Format format = formatOf(ext);
    // Refused before the file exists: the writers rely on the image fitting their fields.
    if (const int rc = checkSize(ext, opt, img.components, img.width, img.height)) {
        if (to.fd >= 0)
            ::close(to.fd);
        return rc;
    }
    if (img.components == 4 &&
        !keepsAlpha(ext, format == Format::Tiff ? tiffTone(4, opt) : toneOf(img, opt))) {
        if (to.fd >= 0)
            ::close(to.fd);
        return EINVAL;
    }
    if (format == Format::Tiff)
        return writeSingleTiff(to, img, opt);
    OutFile out;
    int err = 0;
    if (to.fd >= 0)
        out.adopt(to.fd);
    else
        err = out.open(to.path, opt.exclusive != 0);
    if (err != 0)
        return err;
    const Tone tone = toneOf(img, opt);
    const WholeImagePass pass(ext, img, opt);
    err = pass.error();
    switch (err == 0 ? format : Format::Unknown) {
    case Format::Jpeg:
        err = writeJpeg(out, img, tone, opt.jpeg_quality);
        break;
    case Format::Bmp:
        err = writeBmp(out, img, tone);
        break;
    case Format::Png:
        err = writePng(out, img, tone);
        break;
    case Format::Gif:
        err = writeGif(out, img, tone);
        break;
    case Format::Pcx:
        err = writePcx(out, img, tone);
        break;
    case Format::Tga:
        err = writeTga(out, img, tone);
        break;
    case Format::Webp:
        err = writeWebp(out, img, tone, opt.jpeg_quality, opt.lossless != 0);
        break;
    case Format::Jxl:
        err = writeJxl(out, img, tone, opt.jpeg_quality, opt.lossless != 0);
        break;
    case Format::Avif:
        err = writeAvif(out, img, tone, opt.jpeg_quality);
        break;
    default:
        err = err != 0 ? err : EINVAL;
        break;
    }
    if (err == 0)
        err = out.close();
    if (err != 0)
        out.discard();
    return err;
}

} // namespace

} // namespace pxcodec

using namespace pxcodec;

extern "C" {

namespace {

int writeTo(Destination to, const char* ext, const px_image* img, const px_options* opt) {
    const Format format = ext != nullptr ? formatOf(ext) : Format::Unknown;
    if (format == Format::Unknown || !validImage(img) || !validOptions(opt)) {
        if (to.fd >= 0)
            ::close(to.fd);
        return EINVAL;
    }
    try {
        return writeImage(to, ext, *img, *opt);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

int openTiff(Destination to, const px_options* opt, px_tiff_writer** out) {
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || !validOptions(opt)) {
        if (to.fd >= 0)
            ::close(to.fd);
        return EINVAL;
    }
    try {
        return tiffOpen(to.path, to.fd, *opt, out);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

} // namespace

int px_write_image(const char* path, const char* ext, const px_image* img, const px_options* opt) {
    if (path == nullptr)
        return EINVAL;
    return writeTo({path, -1}, ext, img, opt);
}

int px_write_image_fd(int fd, const char* ext, const px_image* img, const px_options* opt) {
    if (fd < 0)
        return EBADF;
    return writeTo({nullptr, fd}, ext, img, opt);
}

int px_check_size(const char* ext, const px_options* opt, int width, int height) {
    if (ext == nullptr || !validOptions(opt))
        return EINVAL;
    return checkSize(ext, *opt, 3, width, height);
}

unsigned long long px_stored_bytes(const char* ext, const px_options* opt, int width, int height) {
    if (ext == nullptr || !validOptions(opt) || width <= 0 || height <= 0)
        return 0;
    const Format format = formatOf(ext);
    return format == Format::Unknown ? 0 : storedBytes(format, *opt, 3, width, height);
}

int px_band_passes(const char* ext, const px_options* opt) {
    if (ext == nullptr || !validOptions(opt))
        return 0;
    const Format format = formatOf(ext);
    if (format == Format::Unknown)
        return 0;
    px_image rgb{};
    rgb.components = 3;
    return format == Format::Gif && toneOf(rgb, *opt) == Tone::Colour ? 2 : 1;
}

int px_tiff_needs_big(unsigned long long stored_bytes) {
    return needsBigTiff(stored_bytes) ? 1 : 0;
}

int px_tiff_open(const char* path, const px_options* opt, px_tiff_writer** out) {
    if (path == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return EINVAL;
    }
    return openTiff({path, -1}, opt, out);
}

int px_tiff_open_fd(int fd, const px_options* opt, px_tiff_writer** out) {
    if (fd < 0) {
        if (out != nullptr)
            *out = nullptr;
        return EBADF;
    }
    return openTiff({nullptr, fd}, opt, out);
}

int px_tiff_add_page(px_tiff_writer* w, const px_image* img) {
    if (w == nullptr || !validImage(img))
        return EINVAL;
    try {
        return tiffAddPage(w, *img);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

int px_tiff_close(px_tiff_writer* w) {
    if (w == nullptr)
        return EINVAL;
    return tiffClose(w);
}

void px_tiff_abort(px_tiff_writer* w) {
    if (w != nullptr)
        tiffDiscard(w);
}

} // extern "C"
