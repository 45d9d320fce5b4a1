// WebP through libwebp: lossy at the JPEG quality, or lossless. The encoder wants the whole
// picture, so rows handed out in bands are gathered first; WebP's 16383-pixel sides keep that
// within about 800 MB, and the page was refused before it was drawn if larger.
#include "render/companion/pxcodec_p.h"
#include "render/companion/rawbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <webp/encode.h>

namespace pxcodec {

namespace {

int writeChunk(const uint8_t* data, size_t size, const WebPPicture* picture) {
    auto* out = static_cast<OutFile*>(picture->custom_ptr);
    out->write(data, size);
    return out->error() == 0 ? 1 : 0;
}

int errorOf(WebPEncodingError error, const OutFile& out) {
    switch (error) {
    case VP8_ENC_OK:
        return 0;
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return ENOMEM;
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return EFBIG;
    case VP8_ENC_ERROR_BAD_WRITE:
        return out.error() != 0 ? out.error() : EIO;
    default:
        return EIO;
    }
}

struct Picture {
    WebPPicture p{};
    Picture() { WebPPictureInit(&p); }
    ~Picture() { WebPPictureFree(&p); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

} // namespace

int writeWebp(OutFile& out, const px_image& img, Tone tone, int quality, bool lossless) {
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return EIO;
    config.quality = lossless ? 75.0f : static_cast<float>(std::clamp(quality, 1, 100));
    config.lossless = lossless ? 1 : 0;
    // A second thread for the lossy encoder's analysis; pages of one file already run side by
    // side, so this only fills gaps.
    config.thread_level = 1;
    if (!WebPValidateConfig(&config))
        return EINVAL;

    Picture picture;
    picture.p.width = img.width;
    picture.p.height = img.height;
    picture.p.use_argb = lossless ? 1 : 0;
    picture.p.writer = writeChunk;
    picture.p.custom_ptr = &out;

    // Grey is stored as colour: WebP has no grey pictures.
    const bool alpha = tone == Tone::ColourAlpha;
    const Tone read = tone == Tone::Grey ? Tone::Grey : tone;
    RowReader rows(img, read);
    const int channels = alpha ? 4 : 3;
    const auto stride = static_cast<size_t>(img.width) * channels;
    const uint8_t* pixels = nullptr;
    ptrdiff_t pixelStride = 0;
    RawBuffer gathered;
    if (read != Tone::Grey && rows.stable() && img.stride > 0) {
        pixels = img.samples;
        pixelStride = img.stride;
    } else {
        gathered.grow(stride * static_cast<size_t>(img.height)); // bad_alloc: ENOMEM above us
        for (int y = 0; y < img.height; ++y) {
            const uint8_t* src = rows.row(y);
            uint8_t* dst = gathered.data() + stride * static_cast<size_t>(y);
            if (read == Tone::Grey) {
                for (int x = 0; x < img.width; ++x)
                    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
            } else {
                std::memcpy(dst, src, stride);
            }
        }
        if (rows.failed())
            return rows.error();
        pixels = gathered.data();
        pixelStride = static_cast<ptrdiff_t>(stride);
    }
    const int imported =
        alpha ? WebPPictureImportRGBA(&picture.p, pixels, static_cast<int>(pixelStride))
              : WebPPictureImportRGB(&picture.p, pixels, static_cast<int>(pixelStride));
    if (!imported)
        return ENOMEM;
    gathered.release();
    if (!WebPEncode(&config, &picture.p))
        return errorOf(picture.p.error_code, out);
    return out.error();
}

} // namespace pxcodec
