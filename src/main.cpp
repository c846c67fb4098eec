#include "application.hpp"
#include "build_choices.hpp"
#include "desktop/url_opener.hpp"

int main() {
    // On Windows the agent's executable is also the process in which the shell opens a URL.
    if (const auto exit_code = hostlet::desktop::open_url_if_started_for_it()) return *exit_code;
    hostlet::application::hold_stop_signals();
    hostlet::application::run(hostlet::build_choices());
}
