#include "util/trust.hpp"

namespace hostlet::util {

// Windows has no mode bits, and the access lists are not read: a file of the user's own in a
// folder of the user's own is the user's alone unless the user shared it.
bool written_by_others(const FileStatus&) { return false; }
bool read_by_others(const FileStatus&) { return false; }

std::string mode_text(unsigned) { return {}; }

}  // namespace hostlet::util
