#include "shell/app.hpp"

#include <charconv>

namespace hostlet::shell {

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') return std::nullopt;
            ++cursor;
        }
        const auto [next, error] = std::from_chars(cursor, end, *parts[i]);
        if (error != std::errc{} || next == cursor) return std::nullopt;
        cursor = next;
    }
    if (cursor != end) return std::nullopt;
    return version;
}

// Only recorded, on every platform: the agent has no application object and no window, and on
// macOS the bundle's LSUIElement already keeps it out of the Dock and the menu bar, as agents do.
void App::set_activation_policy(ActivationPolicy policy) { core_->activation_policy = policy; }

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    std::string name(plugin->name());
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

std::expected<App, std::string> Builder::build(AppConfig config) {
    const std::optional<SemanticVersion> version = SemanticVersion::parse(config.version.value_or("0.0.0"));
    if (!version) return std::unexpected("invalid package version \"" + config.version.value_or("") + "\"");
    auto core = std::make_shared<detail::AppCore>(detail::AppCore{
        .config = config,
        .package = PackageInfo{config.product_name, *version},
        .managed = {},
    });
    App app(core);
    for (auto& [name, plugin] : plugins_) {
        if (auto initialized = plugin->initialize(app); !initialized) {
            return std::unexpected("plugin " + name + " failed to initialize: " + initialized.error());
        }
    }
    if (setup_) {
        if (auto set_up = setup_(app); !set_up) return std::unexpected(set_up.error());
    }
    return app;
}

}  // namespace hostlet::shell
