// Version rules of the update run; see version_rules.h.
#include "update/version_rules.h"

namespace version {

bool IsSupportedWindows(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePackMajor) {
    if (major > 5) return true;
    if (major < 5) return false;
    if (minor >= 2) return true;
    return minor == 1 && servicePackMajor >= 2;
}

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
