// A call whose reading of a child's output runs out of memory leaves no child behind. The
// failure is injected: this test binary replaces the global allocation functions, so that on
// a thread that asks for it an allocation of a given size or more throws std::bad_alloc.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>

#include "desktop/process/process.hpp"
#include "test_support.hpp"

namespace {

// Allocations of at least this many bytes on this thread throw.
thread_local std::size_t failing_size = std::numeric_limits<std::size_t>::max();

void* allocate(std::size_t size) {
    if (size >= failing_size) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

// Every form that another form's memory may be released through is replaced together, so that
// a sanitizer's runtime never releases memory that it did not hand out. The aligned forms stay
// the runtime's: they pair only with each other.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using namespace std::chrono_literals;
using hostlet::desktop::process::Command;
using hostlet::desktop::process::Output;
using hostlet::desktop::process::run;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::write_script;

TEST(ProcessOutOfMemory, AnExceptionWhileTheOutputIsReadKillsAndReapsTheChild) {
    const TempDir dir;
    const auto pid_file = dir / "pid";
    // More output than the pipe holds, so the child still runs while it is read, then a long sleep.
    write_script(dir / "script", "echo $$ > '" + pid_file.string() + "'\nhead -c 200000 /dev/zero\nexec sleep 60\n");
    const Command command{.program = (dir / "script").string(), .arguments = {}, .output = Output::capture, .deadline = 60s};

    failing_size = 64 * 1024;  // the captured output grows past this; nothing else does
    EXPECT_THROW((void)run(command), std::bad_alloc);
    failing_size = std::numeric_limits<std::size_t>::max();

    const pid_t child = std::stoi(read_file(pid_file));
    const bool gone = ::kill(child, 0) == -1 && errno == ESRCH;
    EXPECT_TRUE(gone) << "the child is still there, as a zombie or running";
    if (!gone) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace
