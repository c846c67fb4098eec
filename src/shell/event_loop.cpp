// The event loop where the system has no desktop application object: the main thread
// announces that the loop has started and then waits until the process ends.
#include <condition_variable>
#include <mutex>

#include "shell/app.hpp"

namespace hostlet::shell {

void App::run(const std::function<void(const AppHandle&, RunEvent)>& on_event) {
    const AppHandle app_handle = handle();
    on_event(app_handle, RunEvent::ready);
    // Nothing ever notifies: the process ends through exit_process, on another thread.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;) never.wait(lock);
}

}  // namespace hostlet::shell
