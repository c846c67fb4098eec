#include "application.hpp"

#include <cstdio>

#include "app_config.hpp"
#include "config/config.hpp"
#include "desktop/login_items/login_item_calls.hpp"
#include "desktop/login_items/login_item_manager.hpp"
#include "desktop/url_opener.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "server_state.hpp"
#include "process_life/current_executable.hpp"
#include "process_life/exit.hpp"
#include "process_life/process_setup.hpp"
#include "process_life/session_end.hpp"
#include "process_life/stop_signals.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/bundle.hpp"
#include "shell/logging_plugin.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace hostlet::application {
namespace {

// Start-up failures go to standard error: the logger may not be there yet.
[[noreturn]] void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    process_life::exit_process(1);
}

[[noreturn]] void stop(std::string_view message, std::string_view error) {
    stop(std::string(message) + ": " + std::string(error));
}

// Turns start at login on, then says the agent is ready: in the lane of the login-item changes,
// so that a change asked for meanwhile queues behind it, and can be taken back while it waits.
void register_at_login(const shell::AppHandle& app, const runtime::RunWaiting& run_waiting) {
    const auto registration = [app] {
        if (auto enabled = app.state<desktop::LoginItemCalls>().enable(); !enabled) {
            logging::error("hostlet::application", "error while enabling auto launch: ", enabled.error());
        }
        logging::info(logging::app_target, "App Ready!");
    };
    if (auto queued = run_waiting(server::routes::login_item_change_lane, registration); !queued) {
        logging::error("hostlet::application", "error while enabling auto launch: ", queued.error());
        logging::info(logging::app_target, "App Ready!");
    }
}

// Once the port is bound, on the server's control loop: the server now handles the stop
// signals held since the start, and the system's request to end the session, and the login item
// may point here, as no other agent serves.
void on_serving(const shell::AppHandle& app, const runtime::RunWaiting& run_waiting,
                const http::ShutdownHandle& shutdown) {
    process_life::release_stop_signals();
    process_life::watch_session_end([shutdown] { shutdown.notify(); });
    register_at_login(app, run_waiting);
}

shell::SetupHook setup_hook(std::string app_location, Config config, std::string default_app_origin,
                            std::string url_opener) {
    return [app_location = std::move(app_location), config = std::move(config),
            default_app_origin = std::move(default_app_origin),
            url_opener = std::move(url_opener)](shell::App& app) mutable -> std::expected<void, std::string> {
        // The one place that asks for the runtime: everything below is handed its loops and lanes.
        runtime::Runtime& runtime = runtime::Runtime::shared();
        // Before anything serves: the registration at start and the endpoints share them.
        app.manage(desktop::LoginItemCalls(app.handle().state<desktop::LoginItemManager>(), runtime.run_waiting()));
        app.manage(desktop::UrlOpener(std::move(url_opener)));
        shell::AppHandle handle = app.handle();
        logging::debug(logging::app_target, "app_location: ", util::quoted_for_debug(app_location));
        // The registration waits for the port: a start that cannot bind must leave the login
        // item to the agent that serves there.
        runtime.spawn(server::server::start_server(
            ServerState(handle, std::move(config), std::move(app_location), std::move(default_app_origin)), runtime,
            [handle, run_waiting = runtime.run_waiting()](const http::ShutdownHandle& shutdown) {
                on_serving(handle, run_waiting, shutdown);
            }));
        return {};
    };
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

void hold_stop_signals() { process_life::hold_stop_signals(); }

void run(BuildChoices choices) {
    process_life::prepare_process();
    // Lines the log file still holds back are written at any exit.
    process_life::add_exit_hook(logging::flush);

    auto config = Config::load();
    if (!config) stop("error while getting configs", config.error());

    const auto executable = process_life::current_executable();
    if (!executable) stop("error while getting executable file path", executable.error());

    std::string app_location = resolve_app_location(*executable);
    const std::string log_directory = util::path::join(app_location, config->logs_dir_location);
    const auto level_filter = parse_level_filter(config->log_level);
    if (!level_filter) stop("error while parsing log level", level_filter.error());

    shell::Builder builder;
    builder.plugin(std::make_unique<desktop::AutostartPlugin>(std::move(choices.login_items)));
    builder.plugin(std::make_unique<shell::LoggingPlugin>(log_directory, *level_filter));
    builder.setup(setup_hook(std::move(app_location), std::move(*config), std::move(choices.default_app_origin),
                             std::move(choices.url_opener)));

    auto app = builder.build(embedded_app_config(choices.identity));
    if (!app) stop("error while building application", app.error());

    app->set_activation_policy(shell::ActivationPolicy::accessory);
    app->run(on_run_event);
}

}  // namespace hostlet::application
