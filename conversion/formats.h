// The output formats and what each can hold: the one place that knows them. The window's list,
// the stored options, the command's --format and its usage text, the image names and the
// engine's writers all read this table, so a new format is a new row and its writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pxformat {

// Beyond this, a page of a few inches is already a poster no format stores well.
inline constexpr int kMaxDpi = 9600;

struct OutputFormat {
    std::string_view id; // lower case: extension, the command's --format word, the writer's key
    std::string_view caption; // the window's list and messages
    std::string_view alias;   // another extension read as this format; empty when none
    bool quality;             // lossy at a quality from 1 to 100
    bool lossless;            // a lossless mode besides the lossy one
    bool alpha;               // colour pages may keep their transparency
    bool multiPage;           // all pages may go into one file
    bool grey;                // stores 8-bit grey; otherwise grey pages are stored as colour
    bool oneBit;              // stores black-and-white pages
    int32_t maxWidth;         // pixels the format's fields hold; wider pages are refused (EFBIG)
    int32_t maxHeight;
    int64_t maxPixels; // width times height, where the format bounds the area too
    int maxDpi;
};

inline constexpr int32_t kUnbounded = INT32_MAX;
inline constexpr int64_t kAnyArea = INT64_MAX;

// The row's position is the format's stored value in the settings: new formats go at the end.
inline constexpr std::array<OutputFormat, 10> kOutputFormats{{
    // id caption alias qual lossl alpha multi grey 1-bit width height area dpi
    {"jpg", "JPG", "jpeg", true, false, false, false, true, false, 65500, 65500, kAnyArea, kMaxDpi},
    // BMP's limit is its 32-bit file size, which the writer checks.
    {"bmp", "BMP", "", false, false, false, false, true, false, kUnbounded, kUnbounded, kAnyArea,
     kMaxDpi},
    {"png", "PNG", "", false, false, true, false, true, false, kUnbounded, kUnbounded, kAnyArea,
     kMaxDpi},
    {"gif", "GIF", "", false, false, false, false, true, false, 65535, 65535, kAnyArea, kMaxDpi},
    {"tiff", "TIFF", "tif", false, false, true, true, true, true, kUnbounded, kUnbounded, kAnyArea,
     kMaxDpi},
    // Coordinates and the even bytes-per-line count are 16-bit fields.
    {"pcx", "PCX", "", false, false, false, false, true, false, 65534, 65536, kAnyArea, kMaxDpi},
    {"tga", "TGA", "", false, false, false, false, true, false, 65535, 65535, kAnyArea, kMaxDpi},
    {"webp", "WebP", "", true, true, true, false, false, false, 16383, 16383, kAnyArea, kMaxDpi},
    // Level 5 of the codestream, which every decoder reads: 2^18 pixels a side, 2^28 in all.
    // The header would hold 2^30 a side, but only as level 10, which decoders may refuse.
    {"jxl", "JPEG XL", "", true, true, true, false, true, false, 262144, 262144, 268435456,
     kMaxDpi},
    // AV1 frames reach 65536 a side, but libavif's readers (avifdec among them) refuse more than
    // 32768 a side or 16384 x 16384 pixels unless told otherwise. Lossy only: lossless AV1 needs
    // the samples kept as RGB, outside YUV, a mode of its own that the writer does not offer.
    {"avif", "AVIF", "", true, false, true, false, true, false, 32768, 32768, 268435456, kMaxDpi},
}};

inline constexpr int kFormatCount = static_cast<int>(kOutputFormats.size());

constexpr bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The row of an extension, --format word or caption, in any case; -1 when none.
constexpr int formatIndex(std::string_view name) {
    if (name.empty())
        return -1;
    for (int i = 0; i < kFormatCount; ++i) {
        const OutputFormat& f = kOutputFormats[static_cast<size_t>(i)];
        if (sameLetters(name, f.id) || sameLetters(name, f.caption) ||
            (!f.alias.empty() && sameLetters(name, f.alias)))
            return i;
    }
    return -1;
}

constexpr const OutputFormat* formatOf(std::string_view name) {
    const int i = formatIndex(name);
    return i < 0 ? nullptr : &kOutputFormats[static_cast<size_t>(i)];
}

// The format of a file name extension (its id or alias, in any case); null when none.
constexpr const OutputFormat* formatOfExtension(std::string_view ext) {
    for (const OutputFormat& f : kOutputFormats)
        if (!ext.empty() &&
            (sameLetters(ext, f.id) || (!f.alias.empty() && sameLetters(ext, f.alias))))
            return &f;
    return nullptr;
}

constexpr const OutputFormat* formatAt(int index) {
    return index < 0 || index >= kFormatCount ? nullptr
                                              : &kOutputFormats[static_cast<size_t>(index)];
}

// Whether a page of width x height pixels fits the format's fields.
constexpr bool fitsFormat(const OutputFormat& f, int64_t width, int64_t height) {
    return width <= f.maxWidth && height <= f.maxHeight &&
           (f.maxPixels == kAnyArea || width * height <= f.maxPixels);
}

// TIFF compressions: the window's list order, the command's word and the Compression tag.
struct TiffCompression {
    std::string_view caption; // the window's list
    std::string_view id;      // the command's --tiff word
    int32_t tag;
    bool twoLevel; // writes black-and-white pages only
};

inline constexpr std::array<TiffCompression, 7> kTiffCompressions{{
    {"None", "none", 1, false},
    {"JPEG", "jpeg", 7, false},
    {"LZW", "lzw", 5, false},
    {"RLE", "rle", 2, true},
    {"Fax G3", "g3", 3, true},
    {"Fax G4", "g4", 4, true},
    {"PACKBITS", "packbits", 32773, false},
}};

inline constexpr int kTiffCompressionCount = static_cast<int>(kTiffCompressions.size());

constexpr const TiffCompression* tiffCompressionAt(int index) {
    return index < 0 || index >= kTiffCompressionCount
               ? nullptr
               : &kTiffCompressions[static_cast<size_t>(index)];
}

constexpr const TiffCompression* tiffCompressionWithTag(int32_t tag) {
    for (const TiffCompression& c : kTiffCompressions)
        if (c.tag == tag)
            return &c;
    return nullptr;
}

// Black-and-white pages: a TIFF whose compression writes nothing else.
constexpr bool twoLevelTiff(int32_t tag) {
    const TiffCompression* c = tiffCompressionWithTag(tag);
    return c != nullptr && c->twoLevel;
}

// JPEG-compressed TIFF has no alpha channel.
constexpr bool tiffKeepsAlpha(int32_t tag) {
    return tag != 7;
}

} // namespace pxformat
