// Version rules of the update run: the gate on the system's version, the
// packed form of a file version, the gate on the installed updater, and the
// exact acceptance of a new one. Pure functions on the numbers the system
// reports (the system's version words, and the two version words of a
// file's fixed version information, dwFileVersionMS and dwFileVersionLS);
// the run and probes.cpp read them, and decide with these. Never raise.
#pragma once

#include <cstdint>

namespace version {

// The system the run goes on for: Windows XP with Service Pack 2 (5.1 SP2)
// or anything newer; older systems end the run at its first step.
bool IsSupportedWindows(std::uint32_t major, std::uint32_t minor, std::uint16_t servicePackMajor);

// Version words of 10.2.2218: the only build the repair installs.
constexpr std::uint16_t kTargetMajor = 10;
constexpr std::uint16_t kTargetMinor = 2;
constexpr std::uint16_t kTargetBuild = 2218;

// (major & 0xFF) << 24 | (minor & 0xFF) << 16 | build; 0 stands for no
// version. Only the low byte of major and minor is kept, so 266.2.2218 packs
// like 10.2.2218: fit for ordering the installed updater, never for
// accepting a new one.
constexpr std::uint32_t PackVersion(std::uint32_t fileVersionMS, std::uint32_t fileVersionLS) {
    return ((fileVersionMS >> 16) & 0xFFu) << 24 | (fileVersionMS & 0xFFu) << 16 | (fileVersionLS >> 16);
}

constexpr std::uint32_t kTargetPacked = PackVersion(std::uint32_t{kTargetMajor} << 16 | kTargetMinor,
                                                    std::uint32_t{kTargetBuild} << 16);
static_assert(kTargetPacked == 0x0A0208AAu, "10.2.2218 packs to 0x0A0208AA");

// The installed updater needs the repair: it has a version and it is not
// newer than 10.2.2218 in the packed order.
bool IsRepairable(std::uint32_t installedPacked);

// A new updater is taken only when its major, minor and build words are
// exactly 10, 2 and 2218; the fourth word is free.
bool IsAcceptedNewVersion(std::uint32_t fileVersionMS, std::uint32_t fileVersionLS);

}  // namespace version
