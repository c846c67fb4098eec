#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "build_choices.hpp"
#include "logging/logger.hpp"

namespace hostlet::application {

// Holds SIGINT and SIGTERM back from the calling thread, and from every thread it starts
// later (children start with none held), until the server can stop in order: a stop asked for that early is then
// carried out late, never by the signal's default action. The first thing `main` does, while
// it is the only thread.
void hold_stop_signals();

// Brings the agent up with the build's choices and hands the main thread to the event loop;
// never returns.
[[noreturn]] void run(BuildChoices choices);

// The directory that holds the application bundle when the executable lies at
// <Name>.app/Contents/MacOS/<Name>, otherwise the executable's directory. Stops the
// process with a message when the path has no file name or no directory.
std::string resolve_app_location(const std::string& executable);

// The level filter that `log_level` names, in any ASCII letter case.
std::expected<logging::LevelFilter, std::string> parse_level_filter(std::string_view log_level);

}  // namespace hostlet::application
