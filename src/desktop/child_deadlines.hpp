#pragma once

#include <chrono>

// How long the agent lets each system program run before it kills it and fails the call.
namespace hostlet::desktop::deadlines {

// Handing a URL to the application registered for its scheme takes well under a second.
inline constexpr std::chrono::seconds url_opener{10};

// Long enough for a person to answer the system's Automation prompt: the Apple event that
// osascript sends waits on it for up to its default time-out of two minutes.
inline constexpr std::chrono::seconds osascript{130};

}  // namespace hostlet::desktop::deadlines
