/*
 * Turns engine callbacks into messages posted to the window, message boxes, and two pieces of
 * shared state. The latest page progress is kept under progressMutex for the GUI thread's polling,
 * and an atomic flag records whether the current run was aborted. A row's progress is posted as 0
 * when its file starts, 95 when rendering starts and 100 when it ends in any way.
 */
#include "ui/windowevents.h"

#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/winmsg.h"

#include <atomic>
#include <mutex>

namespace {

// Written by the pass's progress watch, read by the GUI thread's polling.
std::mutex progressMutex;
// Starts at -1, which matches no row, so LatestProgress returns empty progress until a file
// starts.
int progressPosition = -1;
PageProgress latestProgress;
std::atomic<bool> runAborted{false};

void PostRowProgress(int position, int percent) {
    // Packs the row as position + 1 with the percent; for example, row 0 at 95 packs (1, 95).
    platform::PostMessage(WM_SETPROGRESSINLISTVIEW, 0,
                          platform::PackProgress(position + 1, percent));
}

void KeepProgress(int position, const PageProgress& progress) {
    std::lock_guard lock(progressMutex);
    progressPosition = position;
    latestProgress = progress;
}

} // namespace

void WindowEvents::FileProbed(int position, int probed) {
    platform::PostMessage(WM_SETPROGRESS, position, platform::PackProgress(probed, 100));
}

void WindowEvents::ProbeEnded() {
    platform::PostMessage(WM_SETLISTVIEW, 0, 0);
}

void WindowEvents::FileStarted(int position) {
    // Clears the kept progress for the new row, so polling never shows the previous file's pages
    // under it.
    KeepProgress(position, {});
    PostRowProgress(position, 0);
}

void WindowEvents::RenderStarted(int position) {
    PostRowProgress(position, 95);
}

void WindowEvents::PagesDone(int position, const PageProgress& progress) {
    KeepProgress(position, progress);
}

void WindowEvents::FileConverted(int position, const QString& /*note*/) {
    PostRowProgress(position, 100);
}

bool WindowEvents::FileFailed(int position, const QString& /*reason*/, int /*error*/) {
    PostRowProgress(position, 100);
    return true;
}

void WindowEvents::FileStopped(int position) {
    PostRowProgress(position, 100);
}

void WindowEvents::RunAborted(const QString& text) {
    // Set before the box and the end message, so by the time the window handles WM_SETENDCONVERT,
    // RunWasAborted already reads true.
    runAborted.store(true);
    platform::MessageBox(platform::BoxKind::Error, text);
    platform::PostMessage(WM_SETENDCONVERT, 0, 0);
}

void WindowEvents::BeginRun() {
    runAborted.store(false);
}

bool WindowEvents::RunWasAborted() {
    return runAborted.load();
}

void WindowEvents::RunEnded() {
    platform::PostMessage(WM_SETENDCONVERT, 0, 0);
}

void WindowEvents::Fatal(const QString& text) {
    platform::MessageBox(platform::BoxKind::Plain, text);
    platform::PostMessage(WM_TERMAPP, 0, 0);
}

void WindowEvents::PassError(const QString& message) {
    platform::MessageBox(platform::BoxKind::Error, QStringLiteral("Error: ") + message);
}

PageProgress WindowEvents::LatestProgress(int position) {
    std::lock_guard lock(progressMutex);
    // Any position other than the last one kept gets an empty PageProgress, so only the current
    // file shows page progress.
    return position == progressPosition ? latestProgress : PageProgress{};
}

WindowEvents& WindowEvents::Instance() {
    // A function-local static, created on the first call; C++ makes that first initialisation
    // thread-safe.
    static WindowEvents events;
    return events;
}
