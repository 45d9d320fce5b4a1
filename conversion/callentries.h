// The rendering library's call handle, as its callers see it: one call of the library per
// handle, with its own cancel and its own progress. The entries are plain C, found by name.
//
//   PxCallOpen      takes an encoded request (callrequest.h) and returns a handle, or null with
//                   errno EINVAL for bytes this build would not have written, ENOMEM.
//   PxCallRun       converts on the calling thread; 0, or -1 with errno (ECANCELED once
//                   cancelled: the complete images stay, partial ones are removed). Once per
//                   handle; again gives EALREADY.
//   PxCallCancel    any thread, before or during the run; the run ends within a tenth of a
//                   second.
//   PxCallProgress  any thread: the call's figures so far, or at its end; returns 1 while it
//                   runs, else 0.
//   PxCallReason    after the run: why it failed, when the error alone does not say (which page
//                   and what of it), as UTF-8 text into `text` (cut to `size` bytes with its
//                   terminating zero); returns the text's full length, 0 when there is none.
//   PxCallClose     frees the handle, once no other thread uses it.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct PxCall;

struct PxCallFigures {
    int32_t pageCount;       // of the document once it is open; 0 before
    int32_t pagesDone;       // images written
    int32_t pagesInRange;    // 0 until the range is known
    int32_t bandThousandths; // drawn share of the pages being drawn in bands, per mille of a page
    int32_t pagesKept;       // whose images stood there already and were left alone
};

using PxCallOpenProc = PxCall* (*)(const char* request, size_t length);
using PxCallRunProc = int (*)(PxCall* call);
using PxCallCancelProc = void (*)(PxCall* call);
using PxCallProgressProc = int (*)(PxCall* call, PxCallFigures* figures);
using PxCallReasonProc = size_t (*)(PxCall* call, char* text, size_t size);
using PxCallCloseProc = void (*)(PxCall* call);
}

namespace pxraster {

inline constexpr char kCallOpenName[] = "PxCallOpen";
inline constexpr char kCallRunName[] = "PxCallRun";
inline constexpr char kCallCancelName[] = "PxCallCancel";
inline constexpr char kCallProgressName[] = "PxCallProgress";
inline constexpr char kCallReasonName[] = "PxCallReason";
inline constexpr char kCallCloseName[] = "PxCallClose";

} // namespace pxraster
