/*
 * Runs one long-lived thread that polls the current render call every 100 ms, reports each change
 * in page progress, and cancels the call once its stop flag is set. A ProgressWatch hands itself
 * to the thread by setting m_job under the shared mutex. The thread follows that watch until m_job
 * changes or quit is set. The watch's destructor clears m_job and waits until the thread no longer
 * follows it.
 */
#include "engine/progresswatch.h"

#include <chrono>

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(100);

} // namespace

WatchThread::~WatchThread() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void WatchThread::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_job; });
        if (m_quit)
            return;
        ProgressWatch* const watch = m_job;
        m_active = watch;
        bool cancelled = false;
        // wait_for returns false on timeout, so each 100 ms timeout is one poll; a new or cleared
        // job ends the loop.
        while (!m_changed.wait_for(lock, PollInterval, [&] { return m_quit || m_job != watch; })) {
            // Cancel is issued at most once per followed call.
            if (!cancelled && watch->m_stop.load()) {
                watch->m_call.Cancel();
                cancelled = true;
            }
            CallFigures figures;
            if (!watch->m_call.Figures(figures))
                continue;
            const PageProgress now = figures.progress;
            if (now == watch->m_last)
                continue;
            watch->m_last = now;
            // The report runs unlocked so its handler cannot block watches being created or
            // destroyed; m_active still holds the destructor back meanwhile.
            lock.unlock();
            watch->m_events.PagesDone(watch->m_position, now);
            lock.lock();
        }
        m_active = nullptr;
        // Wakes a destructor waiting for m_active to move off its watch.
        m_changed.notify_all();
    }
}

ProgressWatch::ProgressWatch(WatchThread& thread, RenderCall& call, const std::atomic<bool>& stop,
                             EngineEvents& events, int position)
    : m_watcher(thread), m_call(call), m_stop(stop), m_events(events), m_position(position) {
    {
        std::lock_guard lock(m_watcher.m_mutex);
        // The thread starts with the first watch and is reused afterwards.
        if (!m_watcher.m_thread.joinable())
            m_watcher.m_thread = std::thread([&t = m_watcher] { t.Run(); });
        m_watcher.m_job = this;
    }
    m_watcher.m_changed.notify_all();
}

ProgressWatch::~ProgressWatch() {
    std::unique_lock lock(m_watcher.m_mutex);
    if (m_watcher.m_job == this)
        m_watcher.m_job = nullptr;
    m_watcher.m_changed.notify_all();
    // A progress report under way must not reach a watch that is gone.
    m_watcher.m_changed.wait(lock, [this] { return m_watcher.m_active != this; });
}

PageProgress ProgressWatch::Last() const {
    std::lock_guard lock(m_watcher.m_mutex);
    return m_last;
}
