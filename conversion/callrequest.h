// One call of the rendering library: one PDF, where its images go and how they are made. The
// front ends encode it, the library's call handle takes it encoded, and the library hands it
// on to its companion the same way; the version first makes a side from another build refuse
// it instead of misreading it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pxraster {

constexpr int32_t kProtocolVersion = 5;

struct Request {
    std::string pdfPath;
    // The first image's path without its page number: "<folder>/<base>.<ext>". Its extension
    // only names the files; `format` says what they hold.
    std::string targetPath;
    std::string password;
    bool hasPassword = false;
    int32_t xDpi = 0, yDpi = 0, bitsPerPixel = 0, tiffCompression = 0, jpegQuality = 0,
            grayscale = 0, allInOne = 0, firstPage = 0, lastPage = 0;
    // Empty: firstPage..lastPage, clamped to the document. Else a page list (pagelist.h) whose
    // pages must all be in the document.
    std::string pages;
    // Pixels to fit each page into (0: no bound on that side), or of its longer side; when any
    // is set the resolution is worked out page by page instead of xDpi and yDpi.
    int32_t fitWidth = 0, fitHeight = 0, longSide = 0;
    int32_t alpha = 0;      // formats with an alpha channel keep the page's transparency
    int32_t onConflict = 0; // an image standing at a final name: Conflict
    int32_t lossless = 0;   // without loss, where the format has a lossless mode
    // Empty: "<base>-<page>.<ext>" (outputnames.h). Else the file name of each page's image.
    std::string nameTemplate;
    std::string format; // the output format's id (formats.h)

    bool operator==(const Request&) const = default;
};

// What an image standing at a final name does to the page: replaced, kept (the page is not
// drawn) or left alone with the new image beside it as "name (2).ext".
enum Conflict : int32_t { ConflictOverwrite = 0, ConflictSkip = 1, ConflictRename = 2 };

// Every field as "<length>:<bytes>", so paths and passwords may hold any byte; the first field
// is kProtocolVersion.
std::string encodeRequest(const Request& request);
// False, leaving `request` alone, for anything encodeRequest of this version would not have
// written.
bool decodeRequest(std::string_view in, Request& request);

} // namespace pxraster
