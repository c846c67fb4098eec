#include "http/server_context.hpp"

#include "util/free_memory.hpp"

namespace hostlet::http {
namespace {

// A burst: this many connections at once, more than the pages on one machine make. Once no more
// than a few remain, what the burst took is handed back: the allocator would keep it otherwise.
constexpr std::size_t burst_connections = 64;
constexpr std::size_t few_connections = 8;

}  // namespace

void ServerContext::connection_started() {
    const std::size_t held = connections.fetch_add(1) + 1;
    std::size_t peak = peak_connections.load(std::memory_order_relaxed);
    while (held > peak && !peak_connections.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void ServerContext::connection_ended() {
    const std::size_t left = connections.fetch_sub(1) - 1;
    if (left == 0 && draining.load() && on_drained) on_drained();
    // One of the workers whose connections end together gives the memory back, once.
    if (left <= few_connections && peak_connections.load(std::memory_order_relaxed) >= burst_connections &&
        peak_connections.exchange(0, std::memory_order_relaxed) >= burst_connections) {
        util::give_back_free_memory();
    }
}

}  // namespace hostlet::http
