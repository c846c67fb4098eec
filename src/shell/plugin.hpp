#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace hostlet::shell {

class App;

// A piece of the application set up while the application is built.
class Plugin {
public:
    virtual ~Plugin() = default;

    // Plug-ins are kept by name: registering a second one of a name replaces the first.
    virtual std::string_view name() const = 0;

    // Runs during the build, before the setup hook; an error fails the build.
    virtual std::expected<void, std::string> initialize(App& app) = 0;
};

}  // namespace hostlet::shell
