#pragma once

#include "conversion/callentries.h"
#include "conversion/callrequest.h"
#include "engine/events.h"

#include <QString>

class RenderLibrary;

// The call handle's entries of a loaded rendering library.
struct CallEntries {
    PxCallOpenProc open = nullptr;
    PxCallRunProc run = nullptr;
    PxCallCancelProc cancel = nullptr;
    PxCallProgressProc progress = nullptr;
    PxCallCloseProc close = nullptr;
    PxCallReasonProc reason = nullptr; // optional: a library without it tells no reasons

    static CallEntries Of(const RenderLibrary& library);
    bool complete() const { return open && run && cancel && progress && close; }
};

// What a call found, at any moment or at its end.
struct CallFigures {
    PageProgress progress;
    int pageCount = 0; // of the document; 0 while unknown
    int pagesKept = 0; // whose images stood there already
};

// One call of the rendering library, on a handle of its own: its cancel and its progress reach
// this call alone, whatever else the library draws meanwhile. The entries must be complete and
// the library loaded for as long as the object lives.
class RenderCall {
public:
    RenderCall(const CallEntries& entries, const pxraster::Request& request);
    ~RenderCall();
    RenderCall(const RenderCall&) = delete;
    RenderCall& operator=(const RenderCall&) = delete;

    // Renders on the calling thread; 0 or an errno value (never 0 for a failure).
    int Run();
    // Any thread, before or during Run.
    void Cancel();
    // Any thread; false while the call does not run (its figures are then those of its end).
    bool Figures(CallFigures& figures) const;
    // After Run: why it failed, when the error alone does not say; empty when not told.
    QString Reason() const;

private:
    const CallEntries m_entries;
    PxCall* m_call;
    int m_openError;
};
