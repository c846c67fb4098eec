#include "application.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>

#include "app_config.hpp"
#include "config/config.hpp"
#include "desktop/login_items/login_item_calls.hpp"
#include "desktop/login_items/login_item_manager.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "server_state.hpp"
#include "shell/app.hpp"
#include "shell/bundle.hpp"
#include "shell/logging_plugin.hpp"
#include "shell/runtime.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::application {
namespace {

// Start-up failures go to standard error: the logger may not be there yet.
[[noreturn]] void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    shell::exit_process(1);
}

[[noreturn]] void stop(std::string_view message, std::string_view error) {
    stop(std::string(message) + ": " + std::string(error));
}

// The signals that ask the agent to stop.
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Turns start at login on, then says the agent is ready: in the lane of the login-item changes,
// so that a change asked for meanwhile queues behind it, and can be taken back while it waits.
void register_at_login(const shell::AppHandle& app) {
    const auto& lane = server::routes::login_item_change_lane;
    const auto registration = [app] {
        if (auto enabled = app.state<desktop::LoginItemCalls>().enable(); !enabled) {
            logging::error("hostlet::application", "error while enabling auto launch: ", enabled.error());
        }
        logging::info(logging::app_target, "App Ready!");
    };
    if (auto queued = shell::Runtime::shared().waiting_lane(lane.name, lane.max_threads).submit(registration); !queued) {
        logging::error("hostlet::application", "error while enabling auto launch: ", queued.error());
        logging::info(logging::app_target, "App Ready!");
    }
}

// Once the port is bound, on the server's control loop: the server now handles the stop
// signals held since the start, and the login item may point here, as no other agent serves.
void on_serving(const shell::AppHandle& app) {
    const sigset_t signals = stop_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    register_at_login(app);
}

shell::SetupHook setup_hook(std::string app_location, Config config, std::string default_app_origin) {
    return [app_location = std::move(app_location), config = std::move(config),
            default_app_origin =
                std::move(default_app_origin)](shell::App& app) mutable -> std::expected<void, std::string> {
        // Before anything serves: the registration at start and the endpoints share it.
        app.manage(desktop::LoginItemCalls(app.handle().state<desktop::LoginItemManager>()));
        shell::AppHandle handle = app.handle();
        logging::debug(logging::app_target, "app_location: ", util::quoted_for_debug(app_location));
        // The registration waits for the port: a start that cannot bind must leave the login
        // item to the agent that serves there.
        shell::spawn(server::server::start_server(
            ServerState(handle, std::move(config), std::move(app_location), std::move(default_app_origin)),
            [handle] { on_serving(handle); }));
        return {};
    };
}

// Applications started from the desktop get a soft limit of 256 descriptors, which a few hundred
// connections exhaust; the agent takes what the hard limit allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = limit.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses a soft limit above OPEN_MAX, even under an unlimited hard limit.
    wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the agent keeps the limit it has
}

// "App Ready!" follows the registration, once the port is bound, not the event loop's start.
void on_run_event(const shell::AppHandle&, shell::RunEvent) {}

}  // namespace

std::string resolve_app_location(const std::string& executable) {
    const std::string file_name(util::path::file_name(executable));
    if (file_name.empty()) stop("error while getting executable file name");
    if (!util::is_valid_utf8(file_name)) stop("error while getting executable file name string");
    const std::string directory = util::path::parent(executable);
    if (directory.empty()) stop("error while getting app location");

    // Inside its bundle: the folder that holds the bundle, three steps up from the executable's
    // folder, written as such and never resolved.
    return shell::bundle_directory(executable, file_name) ? util::path::join(directory, "../../..") : directory;
}

std::expected<logging::LevelFilter, std::string> parse_level_filter(std::string_view log_level) {
    constexpr std::string_view names[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    for (int level = 0; level < 6; ++level) {
        if (util::equals_ignoring_ascii_case(log_level, names[level])) return static_cast<logging::LevelFilter>(level);
    }
    return std::unexpected("unknown log level \"" + std::string(log_level) +
                           "\": expected off, error, warn, info, debug or trace");
}

void hold_stop_signals() {
    const sigset_t signals = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void run(BuildChoices choices) {
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    auto config = Config::load();
    if (!config) stop("error while getting configs", config.error());

    const auto executable = shell::current_executable();
    if (!executable) stop("error while getting executable file path", executable.error());

    std::string app_location = resolve_app_location(*executable);
    const std::string log_directory = util::path::join(app_location, config->logs_dir_location);
    const auto level_filter = parse_level_filter(config->log_level);
    if (!level_filter) stop("error while parsing log level", level_filter.error());

    shell::Builder builder;
    builder.plugin(std::make_unique<desktop::AutostartPlugin>(std::move(choices.login_items)));
    builder.plugin(std::make_unique<shell::LoggingPlugin>(log_directory, *level_filter));
    builder.setup(setup_hook(std::move(app_location), std::move(*config), std::move(choices.default_app_origin)));

    auto app = builder.build(embedded_app_config(choices.identity, std::move(choices.url_opener)));
    if (!app) stop("error while building application", app.error());

    app->set_activation_policy(shell::ActivationPolicy::accessory);
    app->run(on_run_event);
}

}  // namespace hostlet::application
