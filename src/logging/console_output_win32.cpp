#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/console_output.hpp"

namespace hostlet::logging {
namespace {

// As much as a pipe's buffer holds: what is queued beyond it is not taken.
constexpr std::size_t max_queued = 64 * 1024;

// A writer of its own for the handle: Windows pipes have no non-blocking mode, so a write to a
// pipe that does not drain waits there, never in a request. What the queue does not take at once
// is refused, as a full non-blocking pipe refuses it.
struct Queue {
    util::File file;
    std::mutex mutex;
    std::condition_variable ready;
    std::string pending;
    std::error_code failure;  // of the last write, given to the next caller
    bool stopping = false;

    void drain() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return stopping || !pending.empty(); });
            if (stopping) return;
            const std::string batch = std::exchange(pending, std::string());
            lock.unlock();
            const auto error = util::write_all(file, batch);
            lock.lock();
            if (error) failure = error;
        }
    }
};

}  // namespace

// No queue: the process has no standard output, and what is written to it goes nowhere.
struct StandardOutput::Sink {
    std::shared_ptr<Queue> queue;

    ~Sink() {
        if (!queue) return;
        std::lock_guard lock(queue->mutex);
        queue->stopping = true;
        queue->ready.notify_one();
    }
};

StandardOutput::StandardOutput(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}
StandardOutput::StandardOutput(StandardOutput&&) noexcept = default;
StandardOutput::~StandardOutput() = default;

std::expected<std::size_t, std::error_code> StandardOutput::write_some(std::string_view bytes) {
    Queue* queue = sink_->queue.get();
    if (queue == nullptr) return bytes.size();
    std::lock_guard lock(queue->mutex);
    if (queue->failure) return std::unexpected(std::exchange(queue->failure, std::error_code()));
    const std::size_t taken = std::min(bytes.size(), max_queued - std::min(max_queued, queue->pending.size()));
    queue->pending.append(bytes.substr(0, taken));
    if (taken > 0) queue->ready.notify_one();
    return taken;
}

StandardOutput StandardOutput::over(util::File file) {
    auto sink = std::make_unique<Sink>();
    if (!file.valid()) return StandardOutput(std::move(sink));
    auto queue = std::make_shared<Queue>();
    queue->file = std::move(file);
    try {
        // The writer may wait on the pipe for good; it holds the queue, and the process ends
        // without waiting for it.
        std::thread([queue] { queue->drain(); }).detach();
        sink->queue = std::move(queue);
    } catch (const std::system_error&) {
        // No thread for it: standard output is left out rather than waited for.
    }
    return StandardOutput(std::move(sink));
}

// A program of the GUI subsystem has no standard output unless its starter gave it one.
StandardOutput StandardOutput::open() {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return over(util::File());
    }
    return over(util::File(own));
}

}  // namespace hostlet::logging
