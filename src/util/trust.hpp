#pragma once

#include <optional>
#include <string>

#include "util/file.hpp"

// Which files the agent takes as they are. A file that another user planted or may change could
// choose what the agent reads, or make it write, empty or trust another file; each reader says
// how much of that it guards against with the parameters of one rule. The rule is judged in
// trust.cpp; what only a platform can tell (POSIX mode bits) in trust_posix.cpp and trust_win32.cpp.
namespace hostlet::util {

// Whose files are trusted.
enum class Owners {
    user,                   // the user this process runs as
    user_or_administrator,  // also root's (on Windows, the Administrators' or the system's)
    anyone,
};

// By default: a regular file of the agent's own user with no other name, never through a
// symbolic link.
struct TrustRule {
    Owners owners = Owners::user;
    // A file with other names (hard links) is refused: what the agent writes or empties would
    // reach them too.
    bool one_name_only = true;
    // Whether a file that group or others may write, or read, is taken. Judged from the POSIX mode
    // bits; Windows has none, and its access lists are not read.
    bool written_by_others = true;
    bool read_by_others = true;
    // A symbolic link in the file's place is refused, or followed when the link's own owner is
    // trusted: one that another user made may point at any file. Its mode means nothing.
    FinalLink link = FinalLink::refused;
};

enum class Distrust {
    not_regular,
    other_owner,
    link_of_other_owner,
    other_names,
    written_by_others,
    read_by_others,
    too_large,
    replaced,  // the name led elsewhere once the file was open
};

struct Refusal {
    Distrust why;
    // What the file is, to follow its name in a message: "is a FIFO, not a regular file".
    std::string reason;
};

// Why a file with this status is not to be taken under `rule`, if it is not.
std::optional<Refusal> judge(const FileStatus& status, const TrustRule& rule);
// The same for a symbolic link that the rule would follow: only its owner counts.
std::optional<Refusal> judge_link(const FileStatus& link, const TrustRule& rule);

// The permission bits for messages, "0644"; empty where the system has none.
std::string mode_text(unsigned permissions);

// The platform's half: whether group or others may write, or read, the file.
bool written_by_others(const FileStatus& status);
bool read_by_others(const FileStatus& status);

}  // namespace hostlet::util
