// JPEG XL through libjxl: lossy at cjxl's quality scale, or mathematically lossless; grey pages
// as one channel. libjxl 0.7 takes the picture whole, so rows handed out in bands are gathered
// first; it then holds several times the page in its own planes.
#include "render/companion/pxcodec_p.h"
#include "render/companion/rawbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jxl/encode.h>

namespace pxcodec {

namespace {

// Effort 4 of 1-9 for lossless: it learns its context trees, which makes pages with photographs
// about 0.55 of our PNG's bytes and text pages 0.45-0.8, in about 2 s for a letter page at
// 150 dpi. Effort 5 adds patches, a third of that on text, but takes 1.7 times as long and, on
// a text page at 300 dpi, 1.4 GB: more than the engine may hold.
constexpr int kLosslessEffort = 4;
// Effort 5 of 1-9 when lossy, 0.7 s a letter page at 150 dpi; cjxl's default 7 makes text pages
// a third as large, but takes four times as long and as much memory.
constexpr int kLossyEffort = 5;
// No threads of its own: pages of a file are already written side by side, and a runner's
// threads made a run of pages slower, each with a malloc arena in the engine's address space.

// cjxl's scale in libjxl 0.7, which has no JxlEncoderDistanceFromQuality yet: quality 90 is
// distance 1 ("visually lossless"), each step below adds 0.09, and below 30 the distance grows
// steeply to the library's limit of 25. 100 stays lossy here; lossless is asked for apart.
float distanceOf(int quality) {
    const float q = static_cast<float>(std::clamp(quality, 1, 100));
    const float d =
        q >= 30 ? 0.1f + (100 - q) * 0.09f : 6.4f + std::pow(2.5f, (30 - q) / 5) / 6.25f;
    return std::min(d, 25.0f);
}

struct EncoderDeleter {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};

int errorOf(JxlEncoder* encoder) {
    switch (JxlEncoderGetError(encoder)) {
    case JXL_ENC_ERR_OOM:
        return ENOMEM;
    case JXL_ENC_ERR_NOT_SUPPORTED: // beyond the codestream level's size limits
        return EFBIG;
    case JXL_ENC_ERR_API_USAGE:
    case JXL_ENC_ERR_BAD_INPUT:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

int writeJxl(OutFile& out, const px_image& img, Tone tone, int quality, bool lossless) {
    const int channels = channelsOf(tone);
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder)
        return ENOMEM;
    JxlEncoder* enc = encoder.get();

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(img.width);
    info.ysize = static_cast<uint32_t>(img.height);
    info.bits_per_sample = 8;
    info.num_color_channels = tone == Tone::Grey ? 1 : 3;
    info.num_extra_channels = tone == Tone::ColourAlpha ? 1 : 0;
    info.alpha_bits = tone == Tone::ColourAlpha ? 8 : 0;
    // Lossless keeps the samples as they are; lossy works in the XYB space.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS)
        return errorOf(enc);
    if (tone == Tone::ColourAlpha) {
        JxlExtraChannelInfo alpha;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &alpha);
        alpha.bits_per_sample = 8;
        if (JxlEncoderSetExtraChannelInfo(enc, 0, &alpha) != JXL_ENC_SUCCESS)
            return errorOf(enc);
    }
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, tone == Tone::Grey ? JXL_TRUE : JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc, &colour) != JXL_ENC_SUCCESS)
        return errorOf(enc);

    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (frame == nullptr)
        return ENOMEM;
    const bool set =
        JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT,
                                         lossless ? kLosslessEffort : kLossyEffort) ==
            JXL_ENC_SUCCESS &&
        (lossless ? JxlEncoderSetFrameLossless(frame, JXL_TRUE) == JXL_ENC_SUCCESS &&
                        JxlEncoderSetFrameDistance(frame, 0) == JXL_ENC_SUCCESS
                  : JxlEncoderSetFrameDistance(frame, distanceOf(quality)) == JXL_ENC_SUCCESS);
    if (!set)
        return errorOf(enc);

    // The rows one after another, as the encoder takes them.
    RowReader rows(img, tone);
    const auto stride = static_cast<size_t>(img.width) * static_cast<size_t>(channels);
    const size_t bytes = stride * static_cast<size_t>(img.height);
    const uint8_t* pixels = nullptr;
    RawBuffer gathered;
    if (rows.stable() && img.stride == static_cast<ptrdiff_t>(stride)) {
        pixels = img.samples;
    } else {
        gathered.grow(bytes); // bad_alloc: ENOMEM above us
        for (int y = 0; y < img.height; ++y)
            std::memcpy(gathered.data() + stride * static_cast<size_t>(y), rows.row(y), stride);
        if (rows.failed())
            return rows.error();
        pixels = gathered.data();
    }
    const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                                0};
    if (JxlEncoderAddImageFrame(frame, &format, pixels, bytes) != JXL_ENC_SUCCESS)
        return errorOf(enc);
    gathered.release(); // the encoder holds its own copy
    JxlEncoderCloseInput(enc);

    uint8_t chunk[64 * 1024];
    for (;;) {
        uint8_t* next = chunk;
        size_t avail = sizeof chunk;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        out.write(chunk, static_cast<size_t>(next - chunk));
        if (out.error() != 0)
            return out.error();
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return errorOf(enc);
    }
    return out.error();
}

} // namespace pxcodec
