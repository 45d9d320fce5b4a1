/*
 * Renders one PDF page through MuPDF into a caller-kept RawBuffer and presents it to a writer as a
 * px_image. load() measures the page and decides between a whole bitmap and bands; draw() then
 * either renders the whole page or records a display list. In banded mode the writer pulls rows
 * through fetch(), which draws a band on demand with drawBand(), replacing the previous band in
 * the same buffer. Every path ends in outcome(), which turns MuPDF codes, failed allocations and
 * refused images into errno values.
 */
#include "render/companion/pageraster.h"

#include "render/companion/allocwatch.h"
#include "render/companion/imagefailure.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

namespace pxraster {

namespace {

// Any MuPDF error other than running out of memory is reported as EINVAL.
int errnoForMuPdf(int code) {
    return code == FZ_ERROR_MEMORY ? ENOMEM : EINVAL;
}

// Widest row a band may hold: the pixmap's stride is an int.
constexpr long long kMaxRowBytes = INT_MAX / 4;

// Compared with the unrounded area, before rounding clamps huge coordinates.
constexpr double kMaxSide = 2147483648.0;    // 2^31 pixels
constexpr double kMaxPixels = 68719476736.0; // 2^36 pixels

} // namespace

namespace {

// MuPDF draws premultiplied; PNG and TIFF's unassociated alpha store straight colour.
void unpremultiply(fz_context* ctx, fz_pixmap* pix) {
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    unsigned char* row = fz_pixmap_samples(ctx, pix);
    for (int y = 0; y < h; ++y, row += stride) {
        // Each pixel is four bytes, RGB then alpha; fully transparent and fully opaque pixels need
        // no change.
        for (unsigned char* p = row; p < row + 4 * static_cast<ptrdiff_t>(w); p += 4) {
            const unsigned a = p[3];
            if (a == 0 || a == 255)
                continue;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<unsigned char>(std::min(255u, (p[k] * 255u + a / 2) / a));
        }
    }
}

} // namespace

fz_rect pageArea(fz_rect bounds, const RasterSettings& settings) {
    return fz_transform_rect(bounds, fz_scale(settings.xScale, settings.yScale));
}

bool beyondAnyUse(fz_rect area) {
    const double w = static_cast<double>(area.x1) - area.x0;
    const double h = static_cast<double>(area.y1) - area.y0;
    // A side past the limit fails even when the other side is zero or negative; the pixel count is
    // tested only for a positive area.
    return w > kMaxSide || h > kMaxSide || (w > 0 && h > 0 && w * h > kMaxPixels);
}

PageRaster::PageRaster(fz_context* ctx, const RasterSettings& settings, pxcodec::RawBuffer& buffer,
                       std::function<bool()> stopped, BandDone bandDone)
    : m_ctx(ctx), m_settings(settings), m_stopped(std::move(stopped)),
      m_bandDone(std::move(bandDone)), m_buffer(buffer) {
    // fetch is static, so the writer's callback finds this object through the opaque pointer.
    m_bands.fetch = fetch;
    m_bands.opaque = this;
}

PageRaster::~PageRaster() {
    fz_drop_pixmap(m_ctx, m_whole);
    fz_drop_display_list(m_ctx, m_list);
    fz_drop_page(m_ctx, m_page);
}

int PageRaster::outcome(int code) const {
    // Checked first: an allocation that failed while this page was being handled means ENOMEM,
    // even when MuPDF reported success.
    if (failedAllocations() != m_failedBefore)
        return ENOMEM;
    // A recorded image failure explains an error only when MuPDF actually returned one.
    if (code != FZ_ERROR_NONE && m_imageFailure.error)
        return m_imageFailure.error;
    return code == FZ_ERROR_NONE ? 0 : errnoForMuPdf(code);
}

int PageRaster::load(pdf_document* doc, int pageNumber) {
    m_failedBefore = failedAllocations();
    int code = FZ_ERROR_NONE;
    fz_rect area = fz_empty_rect;
    fz_var(code);
    fz_var(area);
    fz_try(m_ctx) {
        // Page numbers here start at 1; MuPDF counts from 0.
        m_page = fz_load_page(m_ctx, &doc->super, pageNumber - 1);
        area = pageArea(fz_bound_page(m_ctx, m_page), m_settings);
        m_box = fz_round_rect(area);
    }
    fz_catch(m_ctx) {
        code = fz_caught(m_ctx);
    }
    // A failed load leaves area empty, so this must come before the size checks.
    if (const int rc = outcome(code))
        return rc;
    if (beyondAnyUse(area))
        return EFBIG;
    const long long w = static_cast<long long>(m_box.x1) - m_box.x0;
    const long long h = static_cast<long long>(m_box.y1) - m_box.y0;
    if (w <= 0 || h <= 0)
        return EINVAL;
    // The stride limit allows up to four channels, so it holds for RGBA as well as RGB.
    if (w * channels() > kMaxRowBytes || h > INT_MAX)
        return EFBIG;
    const auto rowBytes = static_cast<size_t>(w) * channels();
    // With wholeBytes left at 0, every non-empty page is banded.
    if (rowBytes * static_cast<size_t>(h) > m_settings.wholeBytes) {
        m_bandRows = static_cast<int>(
            std::clamp<size_t>(m_settings.bandBytes / rowBytes, 1, static_cast<size_t>(h)));
        // Rounded up: 2500 rows in bands of 1000 make 3 bands, and with bandPasses 2 that is 6
        // band drawings.
        const long long bands = (h + m_bandRows - 1) / m_bandRows;
        m_bandDrawings = static_cast<int>(
            std::min<long long>(bands * std::max(1, m_settings.bandPasses), INT_MAX));
    }
    m_ctm = fz_scale(m_settings.xScale, m_settings.yScale);
    return 0;
}

size_t PageRaster::memoryBytes() const {
    const size_t rowBytes = static_cast<size_t>(width()) * channels();
    const size_t rows = banded() ? static_cast<size_t>(m_bandRows) : static_cast<size_t>(height());
    // The bitmap and what a writer may keep beside it (a PNG's compressed page, grey rows).
    return rows * rowBytes * 2;
}

void PageRaster::run(fz_pixmap* pix) {
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(m_ctx) {
        // A transparent sheet, or white paper.
        if (m_settings.alpha)
            fz_clear_pixmap(m_ctx, pix);
        else
            fz_clear_pixmap_with_value(m_ctx, pix, 255);
        // The draw device uses the identity matrix; the page's scale comes from m_ctm given to the
        // run calls.
        dev = fz_new_draw_device(m_ctx, fz_identity, pix);
        watchImages(dev, &m_imageFailure);
        fz_try(m_ctx) {
            // The pixmap's bounding box limits the display list to the band's rows.
            if (m_list)
                fz_run_display_list(m_ctx, m_list, dev, m_ctm,
                                    fz_rect_from_irect(fz_pixmap_bbox(m_ctx, pix)), nullptr);
            else
                fz_run_page(m_ctx, m_page, dev, m_ctm, nullptr);
            fz_close_device(m_ctx, dev);
        }
        fz_catch(m_ctx) {
            // Content that fails part-way keeps what was drawn, as in other viewers, unless an
            // image stopped it: the page would show without the image.
            if (fz_caught(m_ctx) == FZ_ERROR_MEMORY || fz_caught(m_ctx) == FZ_ERROR_ABORT ||
                imageStopped(fz_caught_message(m_ctx), &m_imageFailure))
                fz_rethrow(m_ctx);
        }
        // Inside the try, so a rethrown failure skips it.
        if (m_settings.alpha)
            unpremultiply(m_ctx, pix);
    }
    fz_always(m_ctx) {
        // The image watch is removed even when drawing threw, before the device goes.
        watchImages(nullptr, nullptr);
        fz_drop_device(m_ctx, dev);
    }
    fz_catch(m_ctx) {
        // Passes the error on to the caller's fz_try in draw() or drawBand().
        fz_rethrow(m_ctx);
    }
}

int PageRaster::draw() {
    // Each row of a whole page gets a spare byte before it: a PNG writer puts its filter byte
    // there and compresses the page where it lies.
    const int stride = width() * channels() + 1;
    if (!banded()) {
        try {
            // Row y's pixels start at data + 1 + y * stride, so the byte just before each row is
            // the spare one.
            m_buffer.grow(static_cast<size_t>(stride) * static_cast<size_t>(height()) + 1);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }
    int code = FZ_ERROR_NONE;
    fz_var(code);
    fz_try(m_ctx) {
        if (banded()) {
            // Recorded once, drawn once per band: the content is parsed a single time.
            m_list = fz_new_display_list_from_page(m_ctx, m_page);
        } else {
            m_whole =
                fz_new_pixmap_with_data(m_ctx, fz_device_rgb(m_ctx), width(), height(), nullptr,
                                        m_settings.alpha ? 1 : 0, stride, m_buffer.data() + 1);
            // Placing the pixmap at the rounded box's origin lines it up with where m_ctm puts the
            // page.
            m_whole->x = m_box.x0;
            m_whole->y = m_box.y0;
            fz_set_pixmap_resolution(m_ctx, m_whole, m_settings.xDpi, m_settings.yDpi);
            run(m_whole);
        }
    }
    fz_catch(m_ctx) {
        code = fz_caught(m_ctx);
        if (code != FZ_ERROR_MEMORY) // recording the page's display list loads its images
            imageStopped(fz_caught_message(m_ctx), &m_imageFailure);
    }
    // Runs whether the failure was recorded by the draw device's watch or by the catch above.
    if (m_imageFailure.error)
        measureRefusedImage(m_ctx, m_page, &m_imageFailure);
    return outcome(code);
}

int PageRaster::drawBand(int band) {
    // In the page's pixel coordinates: the box may not start at zero.
    const int top = m_box.y0 + band * m_bandRows;
    // The last band can be short: 2500 rows in bands of 1000 leave 500 for band 2.
    const int rows = std::min(m_bandRows, m_box.y1 - top);
    const auto w = static_cast<size_t>(width());
    try {
        // Sized for a full band every time, the short last band included.
        m_buffer.grow(w * channels() * static_cast<size_t>(m_bandRows));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    fz_pixmap* pix = nullptr;
    int code = FZ_ERROR_NONE;
    fz_var(pix);
    fz_var(code);
    fz_try(m_ctx) {
        const fz_irect area{m_box.x0, top, m_box.x1, top + rows};
        pix = fz_new_pixmap_with_bbox_and_data(m_ctx, fz_device_rgb(m_ctx), area, nullptr,
                                               m_settings.alpha ? 1 : 0, m_buffer.data());
        run(pix);
    }
    fz_always(m_ctx) {
        fz_drop_pixmap(m_ctx, pix);
    }
    fz_catch(m_ctx) {
        code = fz_caught(m_ctx);
    }
    if (const int rc = outcome(code))
        return rc;
    // Set only after a band succeeds, so a failed band is never taken for the one in the buffer.
    m_band = band;
    m_bandsDrawn = std::min(m_bandsDrawn + 1, m_bandDrawings);
    if (m_bandDone)
        m_bandDone(m_bandsDrawn, m_bandDrawings);
    return 0;
}

int PageRaster::fetch(void* opaque, int y, const unsigned char** samples, ptrdiff_t* stride,
                      int* first, int* count) {
    auto* self = static_cast<PageRaster*>(opaque);
    // Once a band has failed, every later request returns the same error without drawing.
    if (self->m_bandError != 0)
        return self->m_bandError;
    // y counts from the image's top row, unlike the page coordinates drawBand uses.
    const int band = y / self->m_bandRows;
    // Rows inside the band already in the buffer cost nothing; a writer that reads the page again
    // makes every band be drawn again.
    if (band != self->m_band) {
        // The stop request is checked only when a new band must be drawn.
        if (self->m_stopped && self->m_stopped())
            self->m_bandError = ECANCELED;
        else
            self->m_bandError = self->drawBand(band);
        if (self->m_bandError != 0)
            return self->m_bandError;
    }
    *samples = self->m_buffer.data();
    *stride = static_cast<ptrdiff_t>(self->width()) * self->channels();
    *first = band * self->m_bandRows;
    *count = std::min(self->m_bandRows, self->height() - *first);
    return 0;
}

px_image PageRaster::image(int xDpi, int yDpi) const {
    px_image img{};
    // With a whole bitmap, samples point into it and row_slack marks the spare byte before each
    // row; a banded page leaves samples null so readers go through the bands callback.
    img.width = width();
    img.height = height();
    img.xdpi = xDpi;
    img.ydpi = yDpi;
    img.components = channels();
    if (m_whole) {
        img.stride = fz_pixmap_stride(m_ctx, m_whole);
        img.samples = fz_pixmap_samples(m_ctx, m_whole);
        img.row_slack = 1;
    } else {
        img.stride = static_cast<ptrdiff_t>(width()) * channels();
        img.bands = &m_bands;
    }
    return img;
}

} // namespace pxraster
