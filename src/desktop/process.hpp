#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

// Runs a system program and waits for it, without a shell in between.
namespace hostlet::desktop::process {

enum class Output {
    discard,  // standard output and standard error go to the null device
    capture,  // standard output is read in full; standard error, never used, goes to the null device
};

struct Command {
    std::string program;
    std::vector<std::string> arguments;
    bool search_path = false;  // find `program` in the absolute entries of PATH instead of using it as a path
    Output output = Output::discard;
    // Once this long has passed, the program is killed and the run fails. Must be positive.
    std::chrono::milliseconds deadline{};
};

struct Completion {
    int wait_status = 0;  // as the operating system reports it
    std::string standard_output;
};

// Runs the command with standard input on the null device and waits until it ends.
// Fails with the operating system's error text when it cannot be started, read or waited
// for, and with "<program> did not end within <deadline> and was killed" when it outlives its
// deadline; the program is killed and reaped then, and what it started itself lives on.
std::expected<Completion, std::string> run(const Command& command);

}  // namespace hostlet::desktop::process
