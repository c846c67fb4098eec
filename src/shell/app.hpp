#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/app_config.hpp"
#include "shell/plugin.hpp"
#include "util/type_map.hpp"

// Our portable desktop shell: an application built from plug-ins and a setup hook,
// with state managed by type and an event loop. The threads that serve live in runtime/, the
// process's own start and end in process_life/.
namespace hostlet::shell {

enum class RunEvent { ready };
enum class ActivationPolicy { regular, accessory };

class AppHandle;

namespace detail {
struct AppCore {
    AppConfig config;
    PackageInfo package;
    util::TypeMap managed;
    ActivationPolicy activation_policy = ActivationPolicy::regular;
};
}  // namespace detail

// A cheap, copyable reference to the application, usable from any thread: everything it
// reaches is fixed once the application is built.
class AppHandle {
public:
    const AppConfig& config() const { return core_->config; }
    const PackageInfo& package_info() const { return core_->package; }

    // The managed state of type T; it must have been managed during the build.
    template <class T>
    const T& state() const {
        return *core_->managed.find<T>();
    }

private:
    friend class App;
    explicit AppHandle(std::shared_ptr<const detail::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<const detail::AppCore> core_;
};

// The application object: given to plug-ins and the setup hook while it is built.
class App {
public:
    const AppConfig& config() const { return core_->config; }
    AppHandle handle() const { return AppHandle(core_); }

    // Only while the application is built; afterwards managed state is read-only.
    template <class T>
    void manage(T value) {
        core_->managed.insert(std::move(value));
    }

    void set_activation_policy(ActivationPolicy policy);

    // Runs the event loop on the calling thread; sends `RunEvent::ready` once. Never returns.
    [[noreturn]] void run(const std::function<void(const AppHandle&, RunEvent)>& on_event);

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::AppCore> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);

    // Initialises the plug-ins, then runs the setup hook.
    std::expected<App, std::string> build(AppConfig config);

private:
    std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins_;
    SetupHook setup_;
};

}  // namespace hostlet::shell
