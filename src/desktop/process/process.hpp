#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// Runs a system program and waits for it, without a shell in between.
namespace hostlet::desktop::process {

enum class Output {
    discard,  // standard output and standard error go to the null device
    capture,  // standard output is read, up to `max_captured_output`; standard error goes to the null device
};

// The most standard output that is kept from one program. Only osascript's is read, and its
// longest answer, the names of the login items, takes a few kilobytes for a long list: a
// thousand times that leaves room, while a program that writes without end cannot make the
// agent's memory grow with it.
inline constexpr std::size_t max_captured_output = 1024 * 1024;

struct Command {
    std::string program;
    std::vector<std::string> arguments;
    bool search_path = false;  // find `program` in the absolute entries of PATH instead of using it as a path
    Output output = Output::discard;
    // Once this long has passed, the program is killed and the run fails. Must be positive.
    std::chrono::milliseconds deadline{};
};

// How a program that ran to its end ended.
struct Completion {
    bool succeeded = false;        // it exited of itself with code 0
    std::optional<int> exit_code;  // the code it exited with; none when a signal ended it
    // How it ended, as the system reports it, for messages: "ExitStatus(unix_wait_status(<n>))"
    // with the raw wait status on POSIX.
    std::string status;
    std::string standard_output;
};

// Runs the command with standard input on the null device and waits until it ends.
// Fails with the operating system's error text when it cannot be started, read or waited
// for, with "<program> did not end within <deadline> and was killed" when it outlives its
// deadline, and with "<program> wrote more than 1 MiB to its standard output and was killed"
// when it writes more than is captured. The program is killed and reaped then, and whenever
// the call ends otherwise before it has ended (by an exception, say); what it started itself
// lives on.
std::expected<Completion, std::string> run(const Command& command);

// Kills and reaps every program that a call waits on, and lets no other start from then on:
// for the last moment of the process, which is their deadline too. The calls that waited on
// them never return. `run` adds it to the shell's exit hooks when it first runs.
void end_all_before_exit() noexcept;

}  // namespace hostlet::desktop::process
