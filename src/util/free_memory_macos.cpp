#include "util/free_memory.hpp"

namespace hostlet::util {

// The system's allocator returns freed pages to the system by itself.
void give_back_free_memory() noexcept {}

}  // namespace hostlet::util
