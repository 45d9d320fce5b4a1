// One conversion, the same for every file of a run: the value both front ends build (the
// window from its controls, the command from the stored options and its own) and the
// conversion pass carries out. Plain values, checked once when built.
#pragma once

#include "conversion/callrequest.h"

#include <cstdint>
#include <string>

namespace pxconv {

struct ConversionRequest {
    int format = 0;       // row of pxformat::kOutputFormats
    bool grey = false;    // grey pages; black and white for a two-level TIFF compression
    int32_t dpi = 150;    // unless a pixel size is set
    int32_t fitWidth = 0; // pixels each page is fitted into (0: unbounded)
    int32_t fitHeight = 0;
    int32_t longSide = 0;        // pixels of each page's longer side (0: none)
    int32_t quality = 85;        // 1..100, for formats with a quality
    bool lossless = false;       // formats with a lossless mode
    int32_t tiffCompression = 1; // the TIFF Compression tag
    bool multiPage = false;      // all pages in one file, where the format holds several
    bool wholeDocument = true;   // else firstPage..lastPage
    int32_t firstPage = 1;
    int32_t lastPage = 0;     // 0: the document's end
    std::string pageList;     // a page list instead of the range; empty: none
    std::string nameTemplate; // file name of each page's image; empty: the usual names
    int32_t onConflict = pxraster::ConflictOverwrite;
    std::string outputFolder;  // UTF-8
    bool nextToSource = false; // each PDF's folder beside the PDF, not in outputFolder
    bool noSubfolder = false;  // the images straight into the folder
    bool alpha = false;        // formats with alpha keep the page's transparency

    bool operator==(const ConversionRequest&) const = default;
};

// Whether the request writes one file for all pages of a PDF.
bool writesOneFile(const ConversionRequest& request);

// The library call that converts one PDF of the request: its images named after
// `targetPath` ("<folder>/<base>.<ext>"), pages firstPage..lastPage unless the request has a
// page list. A null password is none.
pxraster::Request callFor(const ConversionRequest& request, const std::string& pdfPath,
                          const std::string& targetPath, const std::string* password,
                          int32_t firstPage, int32_t lastPage);

} // namespace pxconv
