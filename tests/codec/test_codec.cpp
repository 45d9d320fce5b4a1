// Writes a synthetic page through libpxcodec in every format and layout and
// checks each file with readers that share no code with the writers: Pillow (after djxl or
// avifdec for JPEG XL and AVIF), libtiff's tiffdump and ImageMagick's identify.
#include "conversion/formats.h"
#include "render/companion/pxcodec.h"
#include "tests/common/pxtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Width is odd, so 3-byte RGB rows (903 bytes) and 1-byte grey rows (301 bytes) are not multiples
// of 4, and a 1-bit row ends in a partly filled byte.
constexpr int Width = 301; // odd: row padding and half bytes get exercised
constexpr int Height = 203;
// The horizontal and vertical resolutions differ on purpose, so a writer that swaps or copies one
// axis into the other shows up as a wrong "dpi" reading.
constexpr int XDpi = 300;
constexpr int YDpi = 150;

// A page-like picture: colour gradients on the left, black strokes on white
// (text-like hard edges) on the right.
struct Picture {
    // Interleaved RGB, 3 bytes per pixel, row after row with no padding; image(3) hands this
    // buffer out as the samples.
    std::vector<unsigned char> rgb;
    // One byte per pixel, the luma of the same pixel in rgb, so colour and grey sources show the
    // same page.
    std::vector<unsigned char> grey;

    // Both buffers are filled in a single pass so each grey value comes from the RGB pixel just
    // written; the luma weights sum to 65536, so white (255,255,255) gives exactly 255.
    Picture() : rgb(Width * Height * 3), grey(Width * Height) {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                unsigned char* p = &rgb[(y * Width + x) * 3];
                // Left half (x < 150): red runs across, green runs down and blue falls diagonally
                // and wraps every 256 steps, so neighbouring pixels almost always differ.
                if (x < Width / 2) {
                    p[0] = static_cast<unsigned char>(x * 255 / (Width / 2));
                    p[1] = static_cast<unsigned char>(y * 255 / (Height - 1));
                    p[2] = static_cast<unsigned char>(255 - (x + y) % 256);
                } else {
                    // Right half: 2-pixel-wide vertical strokes every 9 columns, drawn for 30 of
                    // every 40 rows, plus a horizontal line at row 14 of each 40-row block.
                    const bool ink = (x % 9 < 2 && y % 40 < 30) || y % 40 == 14;
                    p[0] = p[1] = p[2] = ink ? 0 : 255;
                }
                // Pillow's own luma weights, so grey sources and references agree.
                grey[y * Width + x] = static_cast<unsigned char>(
                    (p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16);
            }
    }

    // The returned image only borrows the Picture's buffers, which is fine because picture() keeps
    // one static instance alive for the whole run; a smaller height reuses the first rows, as the
    // multi-page TIFF test does.
    px_image image(int components, int height = Height) const {
        px_image img{};
        img.width = Width;
        img.height = height;
        img.components = components;
        // Rows are packed tightly: stride equals Width times the number of components.
        img.stride = Width * components;
        img.samples = components == 3 ? rgb.data() : grey.data();
        img.xdpi = XDpi;
        img.ydpi = YDpi;
        return img;
    }

    // The reference as raw RGB rows, exactly what the writer was given.
    void saveReference(const fs::path& path, int components) const {
        // The file is written without a header because the inspection script takes width, height
        // and mode separately on its command line.
        std::ofstream f(path, std::ios::binary);
        if (components == 3) {
            f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
            return;
        }
        // A grey source is widened to three equal bytes per pixel, so every reference file has the
        // same RGB layout whatever the source was.
        for (unsigned char g : grey)
            f << g << g << g;
    }
};

// Built once on first use and shared by every test, so the gradients are computed only once per
// run.
const Picture& picture() {
    static const Picture p;
    return p;
}

// Value-initialisation zeroes every field the helper does not set, so lossless stays off unless a
// test turns it on afterwards.
px_options options(int bpp, int grey, int compression = 1, int quality = 90) {
    px_options o{};
    o.bits_per_pixel = bpp;
    o.grayscale = grey;
    o.tiff_compression = compression;
    o.jpeg_quality = quality;
    return o;
}

// What a shell command prints, stdout and stderr together.
std::string run(const std::string& command) {
    // Going through /bin/sh lets callers use quoting and format strings in one command line.
    return pxtest::run({"/bin/sh", "-c", command}).output;
}

std::string quoted(const fs::path& p) {
    // Single quotes keep paths with spaces or non-ASCII characters as one shell word; a path that
    // itself holds a quote would break this.
    return "'" + p.string() + "'";
}

using Props = std::map<std::string, std::string>;

// Pillow's view of a file, optionally compared with the reference picture.
Props inspect(const fs::path& file, const fs::path& reference = {}, const char* mode = "",
              int width = Width, int height = Height) {
    // PIXOLUND_CODEC_TEST_DIR is pasted in as a string literal next to the script name, so it must
    // be a quoted macro supplied by the build.
    std::string cmd =
        "/usr/bin/python3 " PIXOLUND_CODEC_TEST_DIR "/inspect_image.py " + quoted(file);
    // Without a reference only the file's own properties are reported; with one, the script also
    // gets the size and the mode to compare in, and reports mean_diff, max_diff and similar keys.
    if (!reference.empty())
        cmd += " " + quoted(reference) + " " + std::to_string(width) + " " +
               std::to_string(height) + " " + mode;
    Props props;
    std::istringstream lines(run(cmd));
    // Each "key=value" line becomes an entry; every other line, such as a Python traceback, is
    // appended under "error", which is why callers assert that error is empty before reading other
    // keys.
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            props[line.substr(0, eq)] = line.substr(eq + 1);
        else
            props["error"] += line + "\n";
    }
    return props;
}

// Tag values per directory as tiffdump prints them, e.g. tags[0][259] == "4".
std::vector<std::map<int, std::string>> tiffTags(const fs::path& file) {
    std::vector<std::map<int, std::string>> dirs;
    // tiffdump prints a "Directory N:" header for each IFD followed by one line per tag.
    std::istringstream lines(run("tiffdump " + quoted(file)));
    const std::regex dir(R"(^Directory \d+:)");
    // Captures the tag number from the first parentheses and the value text between < and >; a
    // line such as "Compression (259) SHORT (3) 1<5>" stores "5" under 259.
    const std::regex tag(R"(^\S+ \((\d+)\) \S+ \(\d+\) \d+<([^>]*)>)");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        // A new directory starts a fresh map, and tag lines seen before any header are dropped by
        // the !dirs.empty() check.
        if (std::regex_search(line, dir))
            dirs.emplace_back();
        else if (!dirs.empty() && std::regex_search(line, m, tag))
            dirs.back()[std::stoi(m[1])] = m[2];
    }
    return dirs;
}

std::uintmax_t fileSize(const fs::path& p) {
    return fs::file_size(p);
}

class CodecTest : public ::testing::Test {
protected:
    // Each test gets a new folder, so files left by one test never feed another.
    void SetUp() override {
        // Reachable by "nobody", so the permission test is refused at its locked folder and not
        // on the way there.
        dir = pxtest::makeReachableFolder("/tmp/pxcodec-test-XXXXXX");
        // If the folder could not be made, the test stops here instead of writing files into an
        // empty path.
        ASSERT_FALSE(dir.empty());
        // References for both source layouts are written up front because most tests compare
        // against one of them.
        picture().saveReference(dir / "ref3.rgb", 3);
        picture().saveReference(dir / "ref1.rgb", 1);
    }
    // The whole folder goes, including the "locked" subfolder, which the permission test leaves
    // empty.
    void TearDown() override { fs::remove_all(dir); }

    fs::path reference(int components) const {
        return dir / (components == 3 ? "ref3.rgb" : "ref1.rgb");
    }

    // Writes the RGB page `rgb` as `name`.gif and, as its reference, `name`.rgb; returns the
    // GIF's path, or an empty one when the writer failed.
    fs::path writeGif(const std::vector<unsigned char>& rgb, const std::string& name,
                      int width = Width, int height = Height) const {
        // The reference is written before the GIF, so it exists even when the writer fails.
        std::ofstream(dir / (name + ".rgb"), std::ios::binary)
            .write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        // Starting from image(3) keeps the page's resolution; only the size, stride and samples
        // are replaced by the caller's page.
        px_image img = picture().image(3);
        img.width = width;
        img.height = height;
        img.stride = width * 3;
        img.samples = rgb.data();
        // 24 bits per pixel in colour, so the writer must choose the palette itself.
        const px_options opt = options(24, 0);
        const fs::path file = dir / (name + ".gif");
        // A writer error gives an empty path, which callers check with ASSERT_FALSE before reading
        // the file.
        return px_write_image(file.c_str(), "gif", &img, &opt) == 0 ? file : fs::path();
    }

    fs::path dir;
};

// ---------------------------------------------------------------------------
// Every format in colour and grey, single files.

struct FormatCase {
    const char* ext;
    int bpp;
    int grey;
    // 1 or 3: which of the picture's buffers is handed to the writer.
    int components;      // of the rendered source
    const char* format;  // Pillow's name
    const char* mode;    // Pillow's mode of the file
    // Pillow converts the file into this mode before comparing it with the reference, so a GIF in
    // palette mode is still checked pixel by pixel as RGB.
    const char* compare; // layout the pixels are compared in
    // False for the formats where this test does not check a resolution.
    bool hasDpi;
    double maxMean; // mean absolute difference allowed
    // 255 allows any single pixel to be off, which lossy formats need at hard edges; the mean
    // limit still bounds the overall error.
    int maxDiff;    // largest single difference allowed
};

// A row with 8 bpp and grey 1 but 3 source components makes the writer turn colour into grey; grey
// limits of 0.5 and 1 allow rounding when that conversion does not match the reference's luma
// exactly.
const FormatCase formatCases[] = {
    {"jpg", 24, 0, 3, "JPEG", "RGB", "RGB", true, 4.0, 255},
    {"jpg", 8, 1, 3, "JPEG", "L", "L", true, 3.0, 255},
    {"jpg", 8, 1, 1, "JPEG", "L", "L", true, 3.0, 255},
    {"png", 24, 0, 3, "PNG", "RGB", "RGB", true, 0, 0},
    {"png", 8, 1, 3, "PNG", "L", "L", true, 0.5, 1},
    {"png", 8, 1, 1, "PNG", "L", "L", true, 0, 0},
    {"png", 1, 0, 3, "PNG", "L", "L", true, 0.5, 1}, // 1-bit outside TIFF: grey
    {"png", 24, 0, 1, "PNG", "L", "L", true, 0, 0},  // grey source stays grey
    {"bmp", 24, 0, 3, "BMP", "RGB", "RGB", true, 0, 0},
    {"bmp", 8, 1, 3, "BMP", "L", "L", true, 0.5, 1},
    {"bmp", 8, 1, 1, "BMP", "L", "L", true, 0, 0},
    {"gif", 24, 0, 3, "GIF", "P", "RGB", false, 4.0, 255},
    {"gif", 8, 1, 3, "GIF", "L", "L", false, 0.5, 1},
    {"gif", 8, 1, 1, "GIF", "L", "L", false, 0, 0},
    {"tiff", 24, 0, 3, "TIFF", "RGB", "RGB", true, 0, 0},
    {"tiff", 8, 1, 3, "TIFF", "L", "L", true, 0.5, 1},
    {"tiff", 8, 1, 1, "TIFF", "L", "L", true, 0, 0},
    {"pcx", 24, 0, 3, "PCX", "RGB", "RGB", true, 0, 0},
    {"pcx", 8, 1, 3, "PCX", "L", "L", true, 0.5, 1},
    {"pcx", 8, 1, 1, "PCX", "L", "L", true, 0, 0},
    {"tga", 24, 0, 3, "TGA", "RGB", "RGB", false, 0, 0},
    {"tga", 8, 1, 3, "TGA", "L", "L", false, 0.5, 1},
    {"tga", 8, 1, 1, "TGA", "L", "L", false, 0, 0},
    {"webp", 24, 0, 3, "WEBP", "RGB", "RGB", false, 4.0, 255}, // lossy
    {"webp", 8, 1, 1, "WEBP", "RGB", "L", false, 3.0, 255},    // no grey pictures in WebP
    {"jxl", 24, 0, 3, "JXL", "RGB", "RGB", false, 4.0, 255},   // lossy
    {"jxl", 8, 1, 3, "JXL", "L", "L", false, 3.0, 255},        // one grey channel
    {"jxl", 8, 1, 1, "JXL", "L", "L", false, 3.0, 255},
    {"avif", 24, 0, 3, "AVIF", "RGB", "RGB", false, 4.0, 255},
    {"avif", 8, 1, 1, "AVIF", "L", "L", false, 3.0, 255}, // monochrome AV1
};

TEST_F(CodecTest, EveryFormatInColourAndGreyReadsBack) {
    for (const FormatCase& c : formatCases) {
        SCOPED_TRACE(std::string(c.ext) + " bpp " + std::to_string(c.bpp) + " grey " +
                     std::to_string(c.grey) + " source components " + std::to_string(c.components));
        // The space and the "ä" in the name make every writer handle a path that needs quoting and
        // holds bytes outside ASCII.
        const fs::path file = dir / (std::string("page 1 ä.") + c.ext);
        const px_image img = picture().image(c.components);
        const px_options opt = options(c.bpp, c.grey);
        ASSERT_EQ(px_write_image(file.c_str(), c.ext, &img, &opt), 0);

        // For each case the reference matches the source layout, so a grey source is compared with
        // the grey-derived reference.
        Props p = inspect(file, reference(c.components), c.compare);
        ASSERT_EQ(p["error"], "");
        EXPECT_EQ(p["format"], c.format);
        EXPECT_EQ(p["mode"], c.mode);
        EXPECT_EQ(p["size"], "301x203");
        if (c.hasDpi) {
            EXPECT_EQ(p["dpi"], "300x150");
        }
        EXPECT_LE(std::stod(p["mean_diff"]), c.maxMean);
        EXPECT_LE(std::stoi(p["max_diff"]), c.maxDiff);
        // Only GIF in colour is quantised; more than 64 palette entries shows the gradients kept
        // many colours and were not cut to a few bands.
        if (std::string(c.ext) == "gif" && c.grey == 0) {
            EXPECT_GT(std::stoi(p["palette_colours"]), 64); // quantised, not posterised
        }

        // A second, unrelated reader must agree on what the file is. This ImageMagick reads no
        // JPEG XL: djxl, the reference decoder, has read it above.
        if (std::string(c.ext) != "jxl") {
            // identify prints width, height and bit depth; only the first line is compared, so any
            // further output after it does not matter.
            const std::string id = run("identify -format '%w %h %z\\n' " + quoted(file));
            EXPECT_EQ(id.substr(0, id.find('\n')), "301 203 8") << id;
        }
    }
}

// Each size is measured from its own file (q10.jpg, q95.jpg and so on), so no write overwrites
// another.
TEST_F(CodecTest, JpegQualityChangesTheFileAndIsClamped) {
    const px_image img = picture().image(3);
    auto sizeAt = [&](const char* ext, int quality, int compression) {
        const fs::path file = dir / ("q" + std::to_string(quality) + "." + ext);
        // Compression 7 is passed for both extensions; the TIFF runs depend on it for the quality
        // to take effect, and the test gives JPEG the same options.
        const px_options opt = options(24, 0, compression, quality);
        EXPECT_EQ(px_write_image(file.c_str(), ext, &img, &opt), 0);
        return fileSize(file);
    };
    for (const char* ext : {"jpg", "tiff"}) {
        SCOPED_TRACE(ext);
        // Quality 10 must give less than half the bytes of quality 95, so a quality that was
        // ignored would fail here.
        EXPECT_LT(sizeAt(ext, 10, 7) * 2, sizeAt(ext, 95, 7));
        // Equal sizes at 0 and 1 and at 1000 and 100 show that out-of-range qualities are clamped
        // to the nearest end instead of being rejected or wrapped around.
        EXPECT_EQ(sizeAt(ext, 0, 7), sizeAt(ext, 1, 7));
        EXPECT_EQ(sizeAt(ext, 1000, 7), sizeAt(ext, 100, 7));
    }
}

// ---------------------------------------------------------------------------
// TIFF: every compression, single and multi-page.

struct TiffCase {
    int compression;
    int bpp;
    int grey;
    // Expected as the decimal text tiffdump prints, so it can be compared with tiffTags' strings
    // directly.
    const char* photometric; // tag 262 as tiffdump prints it
    // Space-separated, one value per sample: "8 8 8" for three 8-bit channels, "1" for bilevel.
    const char* bits;        // tag 258
    const char* mode;        // Pillow's mode
    const char* compare;
    double maxMean;
};

// The last four rows are 1-bit pages from a colour source; a mean difference of up to 2 lets the
// thresholded page differ from the grey reference at edges and midtones.
const TiffCase tiffCases[] = {
    {1, 24, 0, "2", "8 8 8", "RGB", "RGB", 0},
    {1, 8, 1, "1", "8", "L", "L", 0.5},
    {5, 24, 0, "2", "8 8 8", "RGB", "RGB", 0},
    {5, 8, 1, "1", "8", "L", "L", 0.5},
    {7, 24, 0, "6", "8 8 8", "RGB", "RGB", 4.0},
    {7, 8, 1, "1", "8", "L", "L", 3.0},
    {32773, 24, 0, "2", "8 8 8", "RGB", "RGB", 0},
    {32773, 8, 1, "1", "8", "L", "L", 0.5},
    {2, 1, 0, "0", "1", "1", "1", 2.0},
    {3, 1, 0, "0", "1", "1", "1", 2.0},
    {4, 1, 0, "0", "1", "1", "1", 2.0},
    {4, 1, 1, "0", "1", "1", "1", 2.0},
};

TEST_F(CodecTest, TiffEveryCompressionSingleAndMultiPage) {
    for (const TiffCase& c : tiffCases)
        for (int pages : {1, 3}) {
            SCOPED_TRACE("compression " + std::to_string(c.compression) + " bpp " +
                         std::to_string(c.bpp) + " pages " + std::to_string(pages));
            // One name per compression, reused for the 1-page and 3-page runs; the later run
            // overwrites the earlier file.
            const fs::path file = dir / ("out " + std::to_string(c.compression) + ".tiff");
            const px_options opt = options(c.bpp, c.grey, c.compression);
            if (pages == 1) {
                const px_image img = picture().image(3);
                ASSERT_EQ(px_write_image(file.c_str(), "tiff", &img, &opt), 0);
            } else {
                // The multi-page writer needs open, one add_page per page, then close; the options
                // are fixed at open and apply to every page.
                px_tiff_writer* w = nullptr;
                ASSERT_EQ(px_tiff_open(file.c_str(), &opt, &w), 0);
                // Pages of different heights, as a document's pages may be.
                for (int height : {Height, Height / 2, 17}) {
                    const px_image img = picture().image(3, height);
                    ASSERT_EQ(px_tiff_add_page(w, &img), 0);
                }
                ASSERT_EQ(px_tiff_close(w), 0);
            }

            const auto dirs = tiffTags(file);
            // tiffdump must list exactly one directory per page written.
            ASSERT_EQ(dirs.size(), std::size_t(pages));
            for (const auto& tags : dirs) {
                // at() throws if a tag is missing, which fails the test instead of comparing
                // against an empty value.
                EXPECT_EQ(tags.at(259), std::to_string(c.compression));
                EXPECT_EQ(tags.at(262), c.photometric);
                EXPECT_EQ(tags.at(258), c.bits);
                EXPECT_EQ(tags.at(296), "2"); // resolution in inches
                // The predictor is expected only for compression 5 with more than 1 bit per pixel,
                // matching the table's 8- and 24-bit rows.
                if (c.compression == 5 && c.bpp != 1) {
                    EXPECT_EQ(tags.at(317), "2"); // horizontal predictor
                }
            }

            // Every page is compared with the same full reference; frame_sizes confirms the
            // shorter pages, and the script's comparison uses the first frame at the default size.
            Props p = inspect(file, reference(3), c.compare);
            ASSERT_EQ(p["error"], "");
            EXPECT_EQ(p["format"], "TIFF");
            EXPECT_EQ(p["mode"], c.mode);
            EXPECT_EQ(p["dpi"], "300x150");
            EXPECT_EQ(p["frames"], std::to_string(pages));
            // 203/2 rounds down to 101, so the three pages are 203, 101 and 17 rows tall.
            EXPECT_EQ(p["frame_sizes"], pages == 1 ? "301x203" : "301x203,301x101,301x17");
            EXPECT_LE(std::stod(p["mean_diff"]), c.maxMean);
        }
}

TEST_F(CodecTest, TiffWriterWithoutPagesOrAbortedLeavesNoFile) {
    const px_options opt = options(24, 0, 5);
    const fs::path file = dir / "multi.tiff";
    px_tiff_writer* w = nullptr;
    ASSERT_EQ(px_tiff_open(file.c_str(), &opt, &w), 0);
    // Closing a writer that has no pages fails with EINVAL and must not leave an empty TIFF
    // behind.
    EXPECT_EQ(px_tiff_close(w), EINVAL);
    EXPECT_FALSE(fs::exists(file));

    ASSERT_EQ(px_tiff_open(file.c_str(), &opt, &w), 0);
    const px_image img = picture().image(3);
    ASSERT_EQ(px_tiff_add_page(w, &img), 0);
    // After abort the path still does not exist, even though a page was already added.
    px_tiff_abort(w);
    EXPECT_FALSE(fs::exists(file));
}

// ---------------------------------------------------------------------------
// Failures come back as errno values, and nothing half-written stays behind.

TEST_F(CodecTest, InvalidArgumentsGiveEinvalAndNoFile) {
    // Each broken image differs from the valid one in exactly one field, so each EINVAL comes from
    // that field alone.
    const px_image good = picture().image(3);
    px_image badComponents = good;
    badComponents.components = 4;
    px_image noSamples = good;
    noSamples.samples = nullptr;
    px_image emptyImage = good;
    emptyImage.width = 0;
    px_image shortStride = good;
    // One byte short of a packed RGB row, so the writer would read past the row's end.
    shortStride.stride = Width * 3 - 1;
    struct Case {
        const char* what;
        const char* ext;
        const px_image* img;
        px_options opt;
    } cases[] = {
        {"unknown extension", "heic", &good, options(24, 0)},
        {"empty extension", "", &good, options(24, 0)},
        {"four components", "png", &badComponents, options(24, 0)},
        {"no samples", "png", &noSamples, options(24, 0)},
        {"zero width", "bmp", &emptyImage, options(24, 0)},
        {"stride shorter than a row", "tga", &shortStride, options(24, 0)},
        {"16 bits per pixel", "png", &good, options(16, 0)},
        {"unknown TIFF compression", "tiff", &good, options(24, 0, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path serves every case: whatever the extension of the file name, the format
        // comes from the ext argument.
        const fs::path file = dir / "bad.out";
        EXPECT_EQ(px_write_image(file.c_str(), c.ext, c.img, &c.opt), EINVAL);
        EXPECT_FALSE(fs::exists(file));
    }
    // A null options pointer is refused like bad values.
    EXPECT_EQ(px_write_image((dir / "x.png").c_str(), "png", &good, nullptr), EINVAL);
    // w starts as a non-null marker so the check below proves a failed open writes nullptr into it
    // instead of leaving it untouched.
    px_tiff_writer* w = reinterpret_cast<px_tiff_writer*>(1);
    const px_options bad = options(24, 0, 99);
    EXPECT_EQ(px_tiff_open((dir / "x.tiff").c_str(), &bad, &w), EINVAL);
    EXPECT_EQ(w, nullptr);
}

// Every format's id, from the table, so a new format is covered by the failure cases below.
const std::vector<std::string> allFormats = [] {
    // Built at static initialisation, before any test runs, by copying each id out of the format
    // table.
    std::vector<std::string> ids;
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats)
        ids.emplace_back(f.id);
    return ids;
}();

// The widest page each format's row allows is written and reads back at its size; one pixel
// more, or an area past the row's, is refused before any file exists.
TEST_F(CodecTest, PagesAtTheFormatsLimitsAreWrittenAndBeyondThemRefused) {
    // Formats with no width limit are skipped, as no page can be too wide for them.
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats) {
        if (f.maxWidth == pxformat::kUnbounded)
            continue;
        const std::string ext(f.id);
        SCOPED_TRACE(ext);
        const int width = f.maxWidth;
        // The buffer holds 8 rows of width + 1 bytes, and the stride is width + 1 as well, so the
        // same samples also serve the one-pixel-wider attempt below without reading past the end.
        std::vector<unsigned char> grey(std::size_t(width + 1) * 8, 255);
        // Every 97th byte is black, so the page is not flat and the encoder has real content to
        // compress.
        for (std::size_t i = 0; i < grey.size(); i += 97)
            grey[i] = 0;
        px_image img{};
        img.width = width;
        img.height = 8;
        img.components = 1;
        img.stride = width + 1;
        img.samples = grey.data();
        px_options opt = options(8, 1);
        // Lossless where the format has it: libjxl's lossy encoder would hold 256 rows.
        opt.lossless = f.lossless ? 1 : 0;
        const fs::path file = dir / ("wide." + ext);
        ASSERT_EQ(px_write_image(file.c_str(), ext.c_str(), &img, &opt), 0);
        // Without a reference the script only reports the file's properties; a size of width x 8
        // shows the widest row was kept in full.
        Props p = inspect(file);
        ASSERT_EQ(p["error"], "");
        EXPECT_EQ(p["size"], std::to_string(width) + "x8");
        // The file is deleted so the exists check after the too-wide write can only see a file
        // that write created.
        fs::remove(file);

        img.width = width + 1;
        // Refused with EFBIG, and the check below shows no file is opened or left behind.
        EXPECT_EQ(px_write_image(file.c_str(), ext.c_str(), &img, &opt), EFBIG);
        EXPECT_FALSE(fs::exists(file));
        if (f.maxPixels != pxformat::kAnyArea) {
            // side is the largest whole number whose square does not pass maxPixels; the test
            // expects a square of that side to fit and side+1 by side to be refused.
            const auto side = static_cast<int>(std::sqrt(double(f.maxPixels)));
            EXPECT_EQ(px_check_size(ext.c_str(), &opt, side, side), 0);
            EXPECT_EQ(px_check_size(ext.c_str(), &opt, side + 1, side), EFBIG);
        }
    }
}

// Every format with a lossless mode keeps every pixel in it, in colour and grey; every lossy
// one gets smaller at a lower quality.
TEST_F(CodecTest, LosslessKeepsEveryPixelAndLossyFollowsTheQuality) {
    for (const pxformat::OutputFormat& f : pxformat::kOutputFormats) {
        // Formats with neither a quality nor a lossless mode have nothing to test here.
        if (!f.quality && !f.lossless)
            continue;
        const std::string ext(f.id);
        SCOPED_TRACE(ext);
        px_options opt = options(24, 0, 1, 90);
        // The break on the first pass skips both colour and grey for formats with no lossless
        // mode, while those formats still reach the quality check below.
        for (const int components : {3, 1}) {
            if (!f.lossless)
                break;
            SCOPED_TRACE(components == 3 ? "colour" : "grey");
            const px_image img = picture().image(components);
            opt.lossless = 1;
            const fs::path lossless = dir / ("lossless." + ext);
            ASSERT_EQ(px_write_image(lossless.c_str(), ext.c_str(), &img, &opt), 0);
            Props p = inspect(lossless, reference(components), components == 3 ? "RGB" : "L");
            ASSERT_EQ(p["error"], "");
            // A max_diff of "0" means each pixel matched its reference exactly after conversion to
            // RGB or L.
            EXPECT_EQ(p["max_diff"], "0");
        }

        // Turned off again after the lossless runs, since opt is shared with the lossy runs.
        opt.lossless = 0;
        const px_image img = picture().image(3);
        std::vector<std::uintmax_t> sizes;
        for (const int quality : {10, 90}) {
            opt.jpeg_quality = quality;
            const fs::path lossy = dir / ("q" + std::to_string(quality) + "." + ext);
            ASSERT_EQ(px_write_image(lossy.c_str(), ext.c_str(), &img, &opt), 0);
            sizes.push_back(fs::file_size(lossy));
        }
        // sizes[0] is quality 10 and sizes[1] is quality 90.
        EXPECT_LT(sizes[0], sizes[1]);
    }
}

TEST_F(CodecTest, FullDiskGivesEnospcInEveryFormatSilently) {
    const px_image img = picture().image(3);
    std::vector<int> results;
    // Collects what the writers print while the capture object lives, so the test can demand that
    // a failing write prints nothing.
    pxtest::OutputCapture capture(dir / "printed.txt");
    for (const std::string& ext : allFormats) {
        const px_options opt = options(24, 0, 5);
        // On Linux every write to /dev/full fails with ENOSPC; compression 5 only matters for
        // TIFF.
        results.push_back(px_write_image("/dev/full", ext.c_str(), &img, &opt));
    }
    const px_options opt = options(1, 0, 4);
    px_tiff_writer* w = nullptr;
    int err = px_tiff_open("/dev/full", &opt, &w);
    if (err == 0) {
        err = px_tiff_add_page(w, &img);
        // If add_page fails the writer is aborted and add_page's error is kept; otherwise close's
        // result is the one checked, since close may be the first call to write.
        err = err != 0 ? (px_tiff_abort(w), err) : px_tiff_close(w);
    }
    results.push_back(err);
    EXPECT_EQ(capture.text(), "");

    // The last result has no entry in allFormats and is labelled "multi-page" in failure messages.
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], ENOSPC) << (i < allFormats.size() ? allFormats[i] : "multi-page");
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // /dev/full must still be the character device: cleanup after a failure must not unlink a path
    // the writer did not create.
    EXPECT_TRUE(S_ISCHR(st.st_mode)); // a failed write never removes what it did not create
}

TEST_F(CodecTest, MissingOrUnwritableFolderGivesErrno) {
    const px_image img = picture().image(3);
    const px_options opt = options(24, 0);
    for (const std::string& ext : allFormats)
        EXPECT_EQ(px_write_image((dir / "missing" / "a").c_str(), ext.c_str(), &img, &opt), ENOENT)
            << ext;

    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // Read and execute only: files cannot be created inside, though the folder can still be
    // entered and listed.
    chmod(locked.c_str(), 0555);
    // root passes any permission check, so the writes run as "nobody" in a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is dropped before the user, because after setuid the process could no longer
        // change its group; exit code 100 marks a failed drop, not a writer fault.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        for (const std::string& ext : allFormats) {
            const std::string file = (locked / "page.").string() + ext;
            // Exit codes tell the parent what failed: 1 for a single-file write that did not give
            // EACCES, 2 for the multi-page open.
            if (px_write_image(file.c_str(), ext.c_str(), &img, &opt) != EACCES)
                _exit(1);
        }
        px_tiff_writer* w = nullptr;
        // _exit skips the child's atexit handlers and the test framework's teardown, which belong
        // to the parent.
        _exit(px_tiff_open((locked / "all.tiff").c_str(), &opt, &w) == EACCES ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No writer may leave a temporary or partial file in the folder it was refused.
    EXPECT_TRUE(fs::is_empty(locked));
}

// ---------------------------------------------------------------------------
// The rendering library encodes pages on several threads at once.

// A page of exactly `count` distinct colours in stripes and blocks.
std::vector<unsigned char> pageWithColours(int count) {
    std::vector<unsigned char> rgb(Width * Height * 3);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // Row 0 steps through indexes 0, 1, 2 ... so when count is at most 301 every index
            // appears there; the other rows mix indexes so neighbouring pixels differ.
            const int i = y == 0 ? x % count : (x * 7 + y * 3) % count; // row 0: every colour
            unsigned char* p = &rgb[(y * Width + x) * 3];
            // Red alone separates indexes when count is up to 256 (count 17, i = 16 gives 255, 80,
            // 200); above 256, blue changes every 256 indexes.
            p[0] = static_cast<unsigned char>(i * 255 / std::max(count - 1, 1));
            p[1] = static_cast<unsigned char>((i * 37) % 256);
            p[2] = static_cast<unsigned char>(count > 256 ? i / 256 * 97 : 200);
        }
    return rgb;
}

TEST_F(CodecTest, GifKeepsTheExactColoursOfPagesWithFewOfThem) {
    struct Case {
        int colours;
        int tableBits; // colour table entries and LZW code size: 2^bits
    };
    // The expected table bits are the smallest power of two that holds the colours: 2 fit 2^1, 17
    // need 2^5 = 32, 256 fill 2^8.
    for (const Case c : {Case{2, 1}, Case{17, 5}, Case{256, 8}}) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours");
        const std::vector<unsigned char> rgb = pageWithColours(c.colours);
        const fs::path file = writeGif(rgb, "few");
        ASSERT_FALSE(file.empty());

        Props p = inspect(file, dir / "few.rgb", "RGB");
        ASSERT_EQ(p["error"], "");
        EXPECT_EQ(p["size"], "301x203");
        // The palette must hold exactly the page's colours, with no extra or merged entries.
        EXPECT_EQ(p["palette_colours"], std::to_string(c.colours));
        EXPECT_EQ(p["max_diff"], "0"); // every pixel, so every colour, as given

        const std::string bytes = pxtest::readText(file);
        ASSERT_GT(bytes.size(), 13u);
        // In the GIF format, byte 10 is the logical screen descriptor's packed field, whose low 3
        // bits N give a global table of 2^(N+1) entries.
        EXPECT_EQ((bytes[10] & 7) + 1, c.tableBits) << "global colour table size";
        // Skips the 13-byte header and screen descriptor, the 3-byte entries of the global table
        // and the 10-byte image descriptor to reach the LZW code size byte; for 5 bits that is 13
        // + 96 + 10 = 119.
        const std::size_t codeSize = 13 + (std::size_t(3) << c.tableBits) + 10;
        ASSERT_GT(bytes.size(), codeSize);
        // GIF requires an LZW minimum code size of at least 2, so the 2-colour page with a 1-bit
        // table still expects 2.
        EXPECT_EQ(int(bytes[codeSize]), std::max(c.tableBits, 2)) << "LZW minimum code size";

        // A second write of the same page must give the same bytes, so the palette choice is
        // deterministic.
        EXPECT_EQ(pxtest::readText(writeGif(rgb, "few again")), bytes);
    }
}

TEST_F(CodecTest, GifQuantisesPagesWithMoreThan256Colours) {
    for (int colours : {257, 600, 5000}) {
        SCOPED_TRACE(std::to_string(colours) + " colours");
        const std::vector<unsigned char> rgb = pageWithColours(colours);
        const fs::path file = writeGif(rgb, "many");
        ASSERT_FALSE(file.empty());
        Props p = inspect(file, dir / "many.rgb", "RGB");
        ASSERT_EQ(p["error"], "");
        EXPECT_EQ(p["size"], "301x203");
        // At most 256 entries fit a GIF table; more than 64 shows the quantiser kept detail
        // instead of collapsing the colours.
        EXPECT_LE(std::stoi(p["palette_colours"]), 256);
        EXPECT_GT(std::stoi(p["palette_colours"]), 64);
        EXPECT_LE(std::stod(p["mean_diff"]), 4.0);

        EXPECT_EQ(pxtest::readText(writeGif(rgb, "many again")), pxtest::readText(file));
    }
}

// Anti-aliased text in two inks on white: each ink blends into the paper in
// 255 shades. Cores and paper dominate, the edge shades are rare.
std::vector<unsigned char> twoInkPage() {
    // A dark grey ink and a blue ink, alternating between inked pixels.
    const int inks[2][3] = {{40, 40, 40}, {20, 60, 210}};
    std::vector<unsigned char> rgb(Width * Height * 3, 255);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const int k = y * Width + x;
            // Only every fifth pixel in reading order is inked, so white paper makes up most of
            // the page.
            if (k % 5 != 0)
                continue; // paper
            const int* ink = inks[(k / 5) % 2];
            // Shade advances once every 10 pixels and runs 0..299; values from 254 up all map to t
            // = 254, giving full ink for those pixels.
            const int shade = (k / 10) % 300; // past 254: full ink, the glyph cores
            const int t = std::min(shade, 254);
            for (int c = 0; c < 3; ++c)
                rgb[std::size_t(k) * 3 + std::size_t(c)] =
                    static_cast<unsigned char>(255 - (255 - ink[c]) * (t + 1) / 255);
        }
    return rgb;
}

TEST_F(CodecTest, GifMapsTwoAntiAliasedInksWithoutDithering) {
    const std::vector<unsigned char> rgb = twoInkPage();
    const fs::path file = writeGif(rgb, "inks");
    ASSERT_FALSE(file.empty());
    Props p = inspect(file, dir / "inks.rgb", "RGB");
    ASSERT_EQ(p["error"], "");
    EXPECT_EQ(p["size"], "301x203");
    EXPECT_GT(std::stoi(p["palette_colours"]), 200);
    // More than 200 palette entries and no pixel off by more than 2: the shades are mapped to
    // their nearest entries instead of being dithered.
    EXPECT_LE(std::stoi(p["max_diff"]), 2); // dithering would leave whole steps off

    EXPECT_EQ(pxtest::readText(writeGif(rgb, "inks again")), pxtest::readText(file));
}

TEST_F(CodecTest, GifImageDataDecodesToTheExactPixels) {
    struct Case {
        int width, height;
        int colours; // 1: flat
        const char* what;
    };
    const Case cases[] = {
        {1, 1, 1, "single pixel"},
        {3, 2, 2, "tiny, two colours"},
        {1000, 700, 1, "flat: long strings, widths up to 11 bits"},
        {257, 13, 2, "noise, 3-bit codes at first"},
        {301, 203, 17, "noise in 17 colours"},
        {640, 480, 256, "noise in 256 colours: the code table fills dozens of times"},
        {4000, 3, 200, "noise, wide and short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> rgb(std::size_t(c.width) * std::size_t(c.height) * 3);
        // A fixed seed for the linear congruential generator makes every run build the same noise.
        uint32_t seed = 12345;
        for (std::size_t k = 0; k < rgb.size(); k += 3) {
            seed = seed * 1103515245u + 12345u;
            // With colours 1 the index is always 0, giving a flat page whose long runs stress the
            // LZW strings.
            const int i = static_cast<int>((seed >> 16) % uint32_t(c.colours));
            rgb[k] = static_cast<unsigned char>(i);
            rgb[k + 1] = static_cast<unsigned char>(i * 37);
            rgb[k + 2] = static_cast<unsigned char>(255 - i);
        }
        const fs::path file = writeGif(rgb, "lzw", c.width, c.height);
        ASSERT_FALSE(file.empty());

        Props p = inspect(file, dir / "lzw.rgb", "RGB", c.width, c.height);
        ASSERT_EQ(p["error"], "");
        EXPECT_EQ(p["size"], std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(p["max_diff"], "0");
        // -regard-warnings makes ImageMagick fail on a warning, so a stream it could only read
        // with complaints would change the output.
        EXPECT_EQ(run("identify -regard-warnings -format '%w %h\\n' " + quoted(file)),
                  std::to_string(c.width) + " " + std::to_string(c.height) + "\n");
    }
}

TEST_F(CodecTest, ConcurrentWritersGiveTheSameFiles) {
    struct Job {
        const char* ext;
        px_options opt;
    };
    const Job jobs[] = {
        {"jpg", options(24, 0)},    {"png", options(24, 0)},     {"png", options(8, 1)},
        {"bmp", options(8, 1)},     {"gif", options(8, 1)},      {"tiff", options(24, 0, 7)},
        {"tiff", options(1, 0, 4)}, {"tiff", options(24, 0, 5)}, {"pcx", options(24, 0)},
        {"tga", options(24, 0)},    {"gif", options(24, 0)},     {"jxl", options(24, 0)},
        {"avif", options(24, 0)},
    };
    const px_image img = picture().image(3);
    // Thread 0 names the reference files written serially; threads 1..4 each get their own names,
    // so no two threads write the same file.
    auto name = [&](std::size_t job, int thread) {
        return dir /
               ("t" + std::to_string(thread) + "-" + std::to_string(job) + "." + jobs[job].ext);
    };
    const std::size_t count = std::size(jobs);
    // The references are written one at a time before any thread starts, so they cannot be
    // affected by concurrent writes.
    for (std::size_t j = 0; j < count; ++j)
        ASSERT_EQ(px_write_image(name(j, 0).c_str(), jobs[j].ext, &img, &jobs[j].opt), 0);

    constexpr int Threads = 4;
    // Preset to -1 so a job that never ran cannot pass as a 0 result.
    std::vector<int> results(Threads * count, -1);
    std::vector<std::thread> threads;
    for (int t = 1; t <= Threads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t j = 0; j < count; ++j) {
                    // Each thread starts at a different job, so different formats are encoded at
                    // the same moment; a slot keeps only the last of the three rounds' results.
                    const std::size_t k = (j + std::size_t(t)) % count; // different mixes
                    // Each thread writes only its own row of results, so no lock is needed; join
                    // below makes the values visible to the main thread.
                    results[std::size_t(t - 1) * count + k] =
                        px_write_image(name(k, t).c_str(), jobs[k].ext, &img, &jobs[k].opt);
                }
        });
    for (auto& t : threads)
        t.join();
    for (int t = 1; t <= Threads; ++t)
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_EQ(results[std::size_t(t - 1) * count + j], 0);
            // Byte-for-byte equality with the serial output shows concurrent encoding neither
            // mixes state between threads nor changes the result.
            EXPECT_EQ(pxtest::readText(name(j, t)), pxtest::readText(name(j, 0))) << name(j, t);
        }
}

} // namespace

namespace {

// Hands out an image `rows` at a time, as the renderer does for pages too big to hold whole;
// with `failAt` set, the band holding that row fails with ENOSPC.
struct Bands {
    // The full picture; fetch hands out pointers into its samples.
    px_image whole;
    int rows;
    // A row number inside the band that should fail; -1 never falls in a band.
    int failAt = -1;
    // Counts every call, including failed ones, so the tests can check how often each band is
    // read.
    int fetches = 0;
    // Holds fetch together with this; copying a Bands would leave the copy's callback data
    // pointing at the original.
    px_bands bands{fetch, this};

    static int fetch(void* opaque, int y, const unsigned char** samples, ptrdiff_t* stride,
                     int* first, int* count) {
        auto* self = static_cast<Bands*>(opaque);
        ++self->fetches;
        *first = y / self->rows * self->rows;
        *count = std::min(self->rows, self->whole.height - *first);
        // The failure is reported before samples and stride are set, so the writer gets only the
        // error for that band.
        if (self->failAt >= *first && self->failAt < *first + *count)
            return ENOSPC;
        *samples = self->whole.samples + *first * self->whole.stride;
        *stride = self->whole.stride;
        return 0;
    }
    px_image image() const {
        px_image img = whole;
        // With samples null and bands set, the writer has to pull every row through fetch.
        img.samples = nullptr;
        img.bands = &bands;
        return img;
    }
};

} // namespace

TEST_F(CodecTest, ImagesInBandsWriteWhatWholeImagesWrite) {
    struct Case {
        const char* ext;
        int components, bpp, grey, compression;
        bool sameBytes; // else the same pixels (PNG streams through zlib when in bands)
    };
    const Case cases[] = {
        {"jpg", 3, 24, 0, 1, true},     {"jpg", 1, 8, 1, 1, true},   {"bmp", 3, 24, 0, 1, true},
        {"bmp", 1, 8, 1, 1, true},      {"tga", 3, 24, 0, 1, true},  {"pcx", 3, 24, 0, 1, true},
        {"gif", 1, 8, 1, 1, true},      {"tiff", 3, 24, 0, 5, true}, {"tiff", 3, 1, 0, 4, true},
        {"tiff", 1, 8, 1, 32773, true}, {"png", 3, 24, 0, 1, false}, {"png", 1, 8, 1, 1, false},
        {"webp", 3, 24, 0, 1, true},    {"webp", 1, 8, 1, 1, true},  {"jxl", 3, 24, 0, 1, true},
        {"jxl", 1, 8, 1, 1, true},      {"avif", 3, 24, 0, 1, true}, {"avif", 1, 8, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.components) + " channels, " +
                     std::to_string(c.bpp) + " bpp");
        // The whole image and 7-row bands; bands are fetched by rounding each requested row down
        // to a multiple of 7.
        Bands source{picture().image(c.components), 7}; // 7 rows: the last band is short
        const px_options opt = options(c.bpp, c.grey, c.compression);
        const fs::path whole = dir / (std::string("whole.") + c.ext);
        const fs::path banded = dir / (std::string("banded.") + c.ext);
        // The whole file is written from source.whole directly, so its samples come from the
        // buffer instead of the callback.
        ASSERT_EQ(px_write_image(whole.c_str(), c.ext, &source.whole, &opt), 0);
        const px_image img = source.image();
        ASSERT_EQ(px_write_image(banded.c_str(), c.ext, &img, &opt), 0);
        // 7-row bands cover 203 rows in (203 + 6) / 7 = 29 bands, so more fetches than that means
        // some band was read again.
        EXPECT_LE(source.fetches, (Height + 6) / 7) << "each band fetched once";
        // Formats in this list must encode from one read of the bands.
        EXPECT_EQ(px_band_passes(c.ext, &opt), 1); // the renderer's band progress relies on it
        if (c.sameBytes) {
            EXPECT_EQ(pxtest::readText(banded), pxtest::readText(whole));
        } else {
            const fs::path ref = dir / "ref.rgb";
            picture().saveReference(ref, c.components);
            Props p = inspect(banded, ref, "RGB");
            ASSERT_EQ(p["error"], "");
            EXPECT_EQ(p["max_diff"], "0");
        }
        // A band that fails ends the file with its error and leaves nothing behind.
        source.failAt = Height / 2;
        const fs::path failed = dir / (std::string("failed.") + c.ext);
        // The band's own error must come back unchanged, not be replaced by a generic write error.
        EXPECT_EQ(px_write_image(failed.c_str(), c.ext, &img, &opt), ENOSPC);
        EXPECT_FALSE(fs::exists(failed));
    }
}

TEST_F(CodecTest, GifInBandsKeepsExactColoursAndQuantisesTheRest) {
    // 17 colours: exact, so the same file as whole; the gradients of the picture: read twice,
    // quantised from one histogram.
    const std::vector<unsigned char> few = pageWithColours(17);
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "17 colours" : "gradients");
        px_image whole = picture().image(3);
        if (exact)
            whole.samples = few.data();
        // 10-row bands: 21 bands, the last holding only rows 200..202.
        Bands source{whole, 10};
        const px_options opt = options(24, 0);
        const fs::path plain = dir / "whole.gif", banded = dir / "banded.gif";
        ASSERT_EQ(px_write_image(plain.c_str(), "gif", &whole, &opt), 0);
        const px_image img = source.image();
        ASSERT_EQ(px_write_image(banded.c_str(), "gif", &img, &opt), 0);
        // What the renderer expects when it tells how much of a page in bands is drawn; the
        // palette of many colours takes one pass more.
        const int bands = (Height + 9) / 10;
        if (exact)
            EXPECT_EQ(source.fetches, px_band_passes("gif", &opt) * bands);
        else
            EXPECT_LE(source.fetches, (px_band_passes("gif", &opt) + 1) * bands);
        if (exact) {
            EXPECT_EQ(pxtest::readText(banded), pxtest::readText(plain));
            // The exact case is done once the bytes match; the pixel comparison below is only for
            // the quantised one.
            continue;
        }
        const fs::path ref = dir / "ref.rgb";
        picture().saveReference(ref, 3);
        Props p = inspect(banded, ref, "RGB");
        ASSERT_EQ(p["error"], "");
        EXPECT_LE(std::stoi(p["palette_colours"]), 256);
        // Quantised from bands, the page must stay within the same limits as the whole-page GIF
        // tests: at most 256 entries and a mean error up to 4.
        EXPECT_LE(std::stod(p["mean_diff"]), 4.0);
    }
}
