#include "util/free_memory.hpp"

namespace hostlet::util {

// The process heap decommits freed memory by itself.
void give_back_free_memory() noexcept {}

}  // namespace hostlet::util
