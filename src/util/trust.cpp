#include "util/trust.hpp"

namespace hostlet::util {
namespace {

bool trusted_owner(const FileStatus& status, Owners owners) {
    switch (owners) {
        case Owners::user: return status.owned_by_user;
        case Owners::user_or_administrator: return status.owned_by_user || status.owned_by_administrator;
        case Owners::anyone: return true;
    }
    return false;
}

}  // namespace

std::optional<Refusal> judge(const FileStatus& status, const TrustRule& rule) {
    if (status.kind != FileKind::regular) {
        return Refusal{Distrust::not_regular, "is " + std::string(describe(status.kind)) + ", not a regular file"};
    }
    if (!trusted_owner(status, rule.owners)) {
        return Refusal{Distrust::other_owner, "is owned by another user (" + status.owner + ")"};
    }
    if (rule.one_name_only && status.links != 1) {
        return Refusal{Distrust::other_names, "has other names too (" + std::to_string(status.links) + " hard links)"};
    }
    if (!rule.written_by_others && written_by_others(status)) {
        return Refusal{Distrust::written_by_others,
                       "lets group or others write it (mode " + mode_text(status.permissions) + ")"};
    }
    if (!rule.read_by_others && read_by_others(status)) {
        return Refusal{Distrust::read_by_others,
                       "lets group or others read it (mode " + mode_text(status.permissions) + ")"};
    }
    return std::nullopt;
}

std::optional<Refusal> judge_link(const FileStatus& link, const TrustRule& rule) {
    if (!trusted_owner(link, rule.owners)) {
        return Refusal{Distrust::link_of_other_owner, "is a symbolic link owned by another user (" + link.owner + ")"};
    }
    return std::nullopt;
}

}  // namespace hostlet::util
