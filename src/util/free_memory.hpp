#pragma once

namespace hostlet::util {

// Hands memory that the process has freed back to the system, where the allocator keeps it
// otherwise: called once a burst of work is over, so that what it took does not stay resident.
void give_back_free_memory() noexcept;

}  // namespace hostlet::util
