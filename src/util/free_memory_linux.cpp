#include <malloc.h>

#include "util/free_memory.hpp"

namespace hostlet::util {

// glibc keeps freed memory in each thread's arena, and returns only what lies at the top of the
// main heap by itself: malloc_trim gives back every arena's free pages.
void give_back_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace hostlet::util
