// Version rules of the update run; see version_rules.h.
#include "update/version_rules.h"

namespace version {

bool IsRepairable(std::uint32_t installedPacked) {
    return installedPacked != 0 && installedPacked <= kTargetPacked;
}

bool IsAcceptedNewVersion(std::uint32_t fileVersionMS, std::uint32_t fileVersionLS) {
    // Whole words: a packed comparison would let 266.2.2218 or 10.258.2218
    // through.
    return (fileVersionMS >> 16) == kTargetMajor && (fileVersionMS & 0xFFFFu) == kTargetMinor &&
           (fileVersionLS >> 16) == kTargetBuild;
}

}  // namespace version
