/*
 * Loads and unloads the rendering library by path, and waits for its files to be unpacked before
 * loading. One wait limit is shared by all threads through an atomic: 30 seconds until
 * SetExtractionWaitLimit changes it.
 */
#include "engine/renderlibrary.h"

#include "engine/passes.h"
#include "engine/renderfiles.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> extractionWaitMs{30000};

} // namespace

RenderLibrary::RenderLibrary(const QString& path)
    // Never a bare name: the loader would then search the system's folders.
    : m_handle(path.isEmpty() ? nullptr : platform::LoadLibrary(path)) {}

void RenderLibrary::unload() {
    if (m_handle)
        platform::FreeLibrary(m_handle);
    // Reset so that a second unload, such as the destructor's, frees nothing twice.
    m_handle = nullptr;
}

void AwaitRenderFiles(const std::function<bool()>& stopped) {
    if (RenderFilesPresent())
        return;
    // Counted before the check starts, so an extraction ending after it ends the wait even when it
    // left the files missing.
    const int extractionsBefore = ExtractionsEnded();
    RunPackageCheck();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(extractionWaitMs.load());
    while (!stopped() && ExtractionsEnded() == extractionsBefore && !RenderFilesPresent() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void SetExtractionWaitLimit(int milliseconds) {
    extractionWaitMs.store(milliseconds);
}
