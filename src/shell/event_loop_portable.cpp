// The event loop where the system has no desktop application object: the main thread
// announces that the loop has started and then sleeps until the process ends.
#include <unistd.h>

#include "shell/app.hpp"

namespace hostlet::shell {

void App::run(const std::function<void(const AppHandle&, RunEvent)>& on_event) {
    const AppHandle app_handle = handle();
    on_event(app_handle, RunEvent::ready);
    for (;;) ::pause();
}

}  // namespace hostlet::shell
