// AVIF through libavif and its libaom encoder: lossy at a quantizer from the quality, colour in
// full-range 4:4:4 YUV so that coloured text keeps its edges, grey pages as 4:0:0, alpha kept
// losslessly. The encoder takes the picture whole: rows handed out in bands are gathered first.
#include "render/companion/pxcodec_p.h"
#include "render/companion/rawbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <avif/avif.h>

namespace pxcodec {

namespace {

// libaom at speed 8 of 0-10: within 3 % of the bytes of speed 6 (avifenc's default) on rendered
// pages, in three quarters of its time (0.55 s a letter page at 150 dpi); speed 9 adds a third
// to the bytes and more than half on text.
constexpr int kSpeed = 8;
// One thread: pages of a file are already written side by side.

// The quality scale of later libavif releases: 100 is quantizer 0, 1 is 62 of 63.
int quantizerOf(int quality) {
    return ((100 - std::clamp(quality, 1, 100)) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

struct ImageDeleter {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct Output {
    avifRWData data = AVIF_DATA_EMPTY;
    ~Output() { avifRWDataFree(&data); }
};

int errorOf(avifResult result) {
    switch (result) {
    case AVIF_RESULT_OK:
        return 0;
    case AVIF_RESULT_OUT_OF_MEMORY:
        return ENOMEM;
    case AVIF_RESULT_INVALID_ARGUMENT:
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

int writeAvif(OutFile& out, const px_image& img, Tone tone, int quality) {
    const bool grey = tone == Tone::Grey;
    std::unique_ptr<avifImage, ImageDeleter> image(
        avifImageCreate(static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height), 8,
                        grey ? AVIF_PIXEL_FORMAT_YUV400 : AVIF_PIXEL_FORMAT_YUV444));
    if (!image)
        return ENOMEM;
    // sRGB, signalled as avifenc signals a PNG without a profile.
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;

    RowReader rows(img, tone);
    if (grey) {
        // Full-range grey is its own luma: the rows go straight into the Y plane.
        if (const avifResult r = avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV))
            return errorOf(r);
        const size_t width = static_cast<size_t>(img.width);
        for (int y = 0; y < img.height; ++y)
            std::memcpy(image->yuvPlanes[AVIF_CHAN_Y] +
                            static_cast<size_t>(y) * image->yuvRowBytes[AVIF_CHAN_Y],
                        rows.row(y), width);
        if (rows.failed())
            return rows.error();
    } else {
        const bool alpha = tone == Tone::ColourAlpha;
        const auto stride = static_cast<size_t>(img.width) * (alpha ? 4 : 3);
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image.get());
        rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
        RawBuffer gathered;
        if (rows.stable() && img.stride > 0) {
            rgb.pixels = const_cast<uint8_t*>(img.samples);
            rgb.rowBytes = static_cast<uint32_t>(img.stride);
        } else {
            gathered.grow(stride * static_cast<size_t>(img.height)); // bad_alloc: ENOMEM above
            for (int y = 0; y < img.height; ++y)
                std::memcpy(gathered.data() + stride * static_cast<size_t>(y), rows.row(y), stride);
            if (rows.failed())
                return rows.error();
            rgb.pixels = gathered.data();
            rgb.rowBytes = static_cast<uint32_t>(stride);
        }
        if (const avifResult r = avifImageRGBToYUV(image.get(), &rgb))
            return errorOf(r);
    }

    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder)
        return ENOMEM;
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = 1;
    encoder->speed = kSpeed;
    encoder->minQuantizer = encoder->maxQuantizer = quantizerOf(quality);
    // Alpha keeps libavif's lossless quantizers.
    Output output;
    if (const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &output.data))
        return errorOf(r);
    image.reset();
    out.write(output.data.data, output.data.size);
    return out.error();
}

} // namespace pxcodec
