/*
 * Builds the library call for one PDF from a ConversionRequest. The output format's row decides
 * which of the request's choices the call carries.
 */
#include "conversion/request.h"

#include "conversion/formats.h"

namespace pxconv {

bool writesOneFile(const ConversionRequest& request) {
    const pxformat::OutputFormat* format = pxformat::formatAt(request.format);
    // An unknown format row, or one that holds a single page per file, gives false even when
    // multiPage is asked for.
    return request.multiPage && format != nullptr && format->multiPage;
}

pxraster::Request callFor(const ConversionRequest& r, const std::string& pdfPath,
                          const std::string& targetPath, const std::string* password,
                          int32_t firstPage, int32_t lastPage) {
    const pxformat::OutputFormat* format = pxformat::formatAt(r.format);
    pxraster::Request call;
    call.pdfPath = pdfPath;
    call.targetPath = targetPath;
    // A null password sets hasPassword false and leaves password empty.
    call.hasPassword = password != nullptr;
    call.password = password ? *password : std::string();
    call.format = format ? std::string(format->id) : std::string();
    call.xDpi = call.yDpi = r.dpi;
    // A two-level compression writes black and white whatever the colour choice.
    const bool twoLevel = format && format->oneBit && pxformat::twoLevelTiff(r.tiffCompression);
    // For example, grey pages with Fax G4 (tag 4) in TIFF give 1 bit. Grey pages otherwise give 8
    // bits, and colour pages give 24.
    call.bitsPerPixel = twoLevel ? 1 : r.grey ? 8 : 24;
    call.grayscale = r.grey ? 1 : 0;
    call.tiffCompression = r.tiffCompression;
    call.jpegQuality = r.quality;
    call.allInOne = r.multiPage ? 1 : 0;
    call.firstPage = firstPage;
    call.lastPage = lastPage;
    call.pages = r.pageList;
    call.fitWidth = r.fitWidth;
    call.fitHeight = r.fitHeight;
    call.longSide = r.longSide;
    call.alpha = r.alpha ? 1 : 0;
    call.onConflict = r.onConflict;
    // Lossless is dropped for formats without a lossless mode, such as the AVIF row.
    call.lossless = r.lossless && format && format->lossless ? 1 : 0;
    call.nameTemplate = r.nameTemplate;
    return call;
}

} // namespace pxconv
