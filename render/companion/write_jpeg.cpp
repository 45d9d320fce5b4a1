// JPEG through libjpeg-turbo, with errors recorded instead of printed.
#include "render/companion/pxcodec_p.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

namespace pxcodec {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

// errorExit casts cinfo->err back to this type, so base must remain the first member.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// The callbacks cast cinfo->dest to this type, so base must remain the first member.
struct Destination {
    jpeg_destination_mgr base;
    OutFile* out;
    JOCTET buffer[ChunkSize];
};

// This replaces libjpeg's default exit, which would end the process. Control jumps back to the
// setjmp in compress, which destroys the compressor and returns an errno.
void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void silentMessage(j_common_ptr, int) {}
void silentOutput(j_common_ptr) {}

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = ChunkSize;
}

// libjpeg calls this only when the whole buffer is full, so all ChunkSize bytes are written. Write
// failures are not reported here: they stay in out->error(), which compress checks after each row.
boolean emptyBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->out->write(dest->buffer, ChunkSize);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = ChunkSize;
    return TRUE;
}

// This flushes the partial last chunk. For example, if 1000 bytes are still free, ChunkSize - 1000
// bytes are written.
void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->out->write(dest->buffer, ChunkSize - dest->base.free_in_buffer);
}

// JFIF density is a 16-bit field. An unknown dpi of 0 gives 72, 300 gives 300, and 70000 is capped
// at 65535.
unsigned density(int dpi) {
    if (dpi <= 0)
        return 72;
    return dpi > 65535 ? 65535u : static_cast<unsigned>(dpi);
}

// Kept free of objects with destructors: libjpeg leaves through longjmp.
int compress(jpeg_compress_struct* cinfo, Destination* dest, RowReader* rows, const px_image* img,
             Tone tone, int quality) {
    ErrorManager err;
    cinfo->err = jpeg_std_error(&err.base);
    err.base.error_exit = errorExit;
    err.base.emit_message = silentMessage;
    err.base.output_message = silentOutput;
    // A nonzero result means errorExit jumped here. The output's own errno is preferred, because a
    // failed write usually causes the library error.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(cinfo);
        return dest->out->error() != 0 ? dest->out->error() : EIO;
    }
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->base;
    dest->base.init_destination = initDestination;
    dest->base.empty_output_buffer = emptyBuffer;
    dest->base.term_destination = termDestination;

    cinfo->image_width = static_cast<JDIMENSION>(img->width);
    cinfo->image_height = static_cast<JDIMENSION>(img->height);
    cinfo->input_components = channelsOf(tone);
    cinfo->in_color_space = tone == Tone::Colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1; // dots per inch
    cinfo->X_density = static_cast<UINT16>(density(img->xdpi));
    cinfo->Y_density = static_cast<UINT16>(density(img->ydpi));
    jpeg_start_compress(cinfo, TRUE);
    for (int y = 0; y < img->height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rows->row(y));
        if (rows->failed()) {
            jpeg_destroy_compress(cinfo);
            return rows->error();
        }
        // Each row is written on its own, so a failing reader or output stops the page at the next
        // row.
        jpeg_write_scanlines(cinfo, &row, 1);
        if (dest->out->error() != 0) {
            jpeg_destroy_compress(cinfo);
            return dest->out->error();
        }
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return dest->out->error();
}

} // namespace

int writeJpeg(OutFile& out, const px_image& img, Tone tone, int quality) {
    // JPEG has no 1-bit form, so bilevel pages are encoded as grey.
    if (tone == Tone::Bilevel)
        tone = Tone::Grey;
    // Quality is clamped to 1-100: 0 becomes 1 and 150 becomes 100.
    quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    RowReader rows(img, tone);
    // Destination holds the 64 KiB buffer, so it is kept on the heap rather than the stack.
    auto dest = std::make_unique<Destination>();
    dest->out = &out;
    jpeg_compress_struct cinfo{};
    return compress(&cinfo, dest.get(), &rows, &img, tone, quality);
}

} // namespace pxcodec
