#pragma once

#include "app/optionsmodel.h"
#include "conversion/request.h"

#include <QString>

// What only the command asks for on top of the options both front ends share; the window
// leaves them at these defaults.
struct RequestOverrides {
    QString pageList; // a page list instead of the range, numbers written plainly
    int onConflict = pxraster::ConflictOverwrite;
    int fitWidth = 0, fitHeight = 0, longSide = 0;
    QString nameTemplate;
    bool nextToSource = false;
    bool noSubfolder = false;
    bool alpha = false;         // asked for transparency
    bool askedLossless = false; // asked for lossless outright, not just stored
};

// Which option a request could not be built from.
enum class RequestField { None, Format, Dpi, Quality, FirstPage, LastPage, Lossless, Transparent };

struct RequestProblem {
    RequestField field = RequestField::None;
    QString value; // the text that is no such number, where there is one
    explicit operator bool() const { return field != RequestField::None; }
};

// The request of a run from the options as the window shows them (or the stored ones with the
// command's choices) and the command's own choices; every check both front ends make lives
// here. On a problem, `problem` names it and the request is not to be used.
pxconv::ConversionRequest BuildRequest(const OptionValues& values,
                                       const RequestOverrides& overrides, RequestProblem* problem);
