#pragma once

#include "conversion/request.h"

#include <atomic>
#include <memory>

class TPdfList;

// What a conversion pass is given by its front end: the list, the request, the stop flag and
// how to walk the list. Nothing of it lives in a global, so two front ends (or two runs) never
// see each other's.
struct ConversionJob {
    TPdfList* list = nullptr; // the entries present when the pass starts are converted
    pxconv::ConversionRequest request;
    // Set by the front end to stop after the file in hand, which is cancelled; shared, so the
    // flag outlives whichever side ends first.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Files converted at once (at least 1). With more than one, files are taken up in list
    // order but finish in any order.
    int jobs = 1;
    // A file without a page count is converted to its end, the engine counting its pages (the
    // command, which does not probe), rather than failing as a page count that is no number.
    bool uncountedToTheEnd = false;
};
