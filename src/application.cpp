#include "application.hpp"

#include <csignal>
#include <cstdio>

#include "app_config.hpp"
#include "config/config.hpp"
#include "desktop/login_item_manager.hpp"
#include "server/server.hpp"
#include "server_state.hpp"
#include "shell/app.hpp"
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

shell::SetupHook setup_hook(std::filesystem::path app_location, Config config) {
    return [app_location = std::move(app_location), config = std::move(config)](shell::App& app) mutable
           -> std::expected<void, std::string> {
        shell::AppHandle handle = app.handle();
        logging::debug(logging::app_target, "app_location: ", util::quoted_for_debug(app_location.native()));
        shell::spawn(server::server::start_server(ServerState(std::move(handle), std::move(config), std::move(app_location))));
        // Serving first: the registration may wait long on the system (a permission prompt).
        const auto& login_items = app.handle().state<desktop::LoginItemManager>();
        if (auto enabled = login_items.enable(); !enabled) {
            logging::error("hostlet::application", "error while enabling auto launch: ", enabled.error());
        }
        return {};
    };
}

void on_run_event(const shell::AppHandle&, shell::RunEvent event) {
    if (event == shell::RunEvent::ready) logging::info(logging::app_target, "App Ready!");
}

}  // namespace

std::filesystem::path resolve_app_location(const std::filesystem::path& executable) {
    if (!executable.has_filename()) stop("error while getting executable file name");
    const std::string file_name = executable.filename().native();
    if (!util::is_valid_utf8(file_name)) stop("error while getting executable file name string");
    if (!executable.has_parent_path()) stop("error while getting app location");
    const std::filesystem::path directory = executable.parent_path();

    const std::filesystem::path bundle_suffix = std::filesystem::path(file_name + ".app") / "Contents" / "MacOS" / file_name;
    const std::vector<std::filesystem::path> path_components(executable.begin(), executable.end());
    const std::vector<std::filesystem::path> suffix_components(bundle_suffix.begin(), bundle_suffix.end());
    const bool in_bundle = path_components.size() >= suffix_components.size() &&
                           std::equal(suffix_components.rbegin(), suffix_components.rend(), path_components.rbegin());
    return in_bundle ? directory / "../../.." : directory;
}

std::expected<logging::LevelFilter, std::string> parse_level_filter(std::string_view log_level) {
    constexpr std::string_view names[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    for (int level = 0; level < 6; ++level) {
        if (util::equals_ignoring_ascii_case(log_level, names[level])) return static_cast<logging::LevelFilter>(level);
    }
    return std::unexpected("unknown log level \"" + std::string(log_level) +
                           "\": expected off, error, warn, info, debug or trace");
}

void run() {
    std::signal(SIGPIPE, SIG_IGN);

    auto config = Config::load();
    if (!config) stop("error while getting configs", config.error());

    const auto executable = shell::current_executable();
    if (!executable) stop("error while getting executable file path", executable.error());

    std::filesystem::path app_location = resolve_app_location(*executable);
    const std::filesystem::path log_directory = app_location / config->logs_dir_location;
    const auto level_filter = parse_level_filter(config->log_level);
    if (!level_filter) stop("error while parsing log level", level_filter.error());

    shell::Builder builder;
    builder.plugin(std::make_unique<desktop::AutostartPlugin>());
    builder.plugin(std::make_unique<logging::LoggingPlugin>(log_directory, *level_filter));
    builder.setup(setup_hook(std::move(app_location), std::move(*config)));

    auto app = builder.build(embedded_app_config());
    if (!app) stop("error while building application", app.error());

    app->set_activation_policy(shell::ActivationPolicy::accessory);
    app->run(on_run_event);
}

}  // namespace hostlet::application
