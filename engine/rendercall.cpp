/*
 * Wraps one handle of the rendering library's call entries. Of looks the entries up by name, the
 * constructor encodes the request and opens a handle, Run renders on it, and the destructor closes
 * it. A handle that failed to open keeps its errno, so Run returns that error instead of
 * rendering, and Cancel, Figures and Reason do nothing with it.
 */
#include "engine/rendercall.h"

#include "engine/renderlibrary.h"

#include <cerrno>

CallEntries CallEntries::Of(const RenderLibrary& library) {
    CallEntries e;
    e.open = library.entry<PxCallOpenProc>(pxraster::kCallOpenName);
    e.run = library.entry<PxCallRunProc>(pxraster::kCallRunName);
    e.cancel = library.entry<PxCallCancelProc>(pxraster::kCallCancelName);
    e.progress = library.entry<PxCallProgressProc>(pxraster::kCallProgressName);
    e.close = library.entry<PxCallCloseProc>(pxraster::kCallCloseName);
    e.reason = library.entry<PxCallReasonProc>(pxraster::kCallReasonName);
    return e;
}

RenderCall::RenderCall(const CallEntries& entries, const pxraster::Request& request)
    : m_entries(entries), m_call(nullptr), m_openError(0) {
    const std::string bytes = pxraster::encodeRequest(request);
    // Cleared so that a value left by earlier code is not taken for the open's failure; EIO stands
    // in when the open sets none.
    errno = 0;
    m_call = m_entries.open(bytes.data(), bytes.size());
    if (!m_call)
        m_openError = errno != 0 ? errno : EIO;
}

RenderCall::~RenderCall() {
    if (m_call)
        m_entries.close(m_call);
}

int RenderCall::Run() {
    if (!m_call)
        return m_openError;
    errno = 0;
    if (m_entries.run(m_call) == 0)
        return 0;
    // A failure must never read as "Success".
    return errno != 0 ? errno : EIO;
}

void RenderCall::Cancel() {
    if (m_call)
        m_entries.cancel(m_call);
}

bool RenderCall::Figures(CallFigures& figures) const {
    // Zeroed, so a handle that never opened reports every figure as 0; the figures are copied out
    // whether the call runs or not.
    PxCallFigures f{};
    const bool running = m_call && m_entries.progress(m_call, &f) != 0;
    figures.progress = {f.pagesDone, f.pagesInRange, f.bandThousandths};
    figures.pageCount = f.pageCount;
    figures.pagesKept = f.pagesKept;
    return running;
}

QString RenderCall::Reason() const {
    if (!m_call || !m_entries.reason)
        return QString();
    char text[512];
    const size_t length = m_entries.reason(m_call, text, sizeof text);
    return length == 0 ? QString() : QString::fromUtf8(text);
}
