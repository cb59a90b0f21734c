// Fuzz target for the version rules. Input: two little-endian 32-bit words
// (dwFileVersionMS, dwFileVersionLS). Oracles: accepted exactly when the
// major, minor and build words are 10, 2 and 2218; an accepted version packs
// to the target; the gate takes exactly the packed values from 1 up to the
// target.
#include "update/version_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    auto word = [&](std::size_t at) {
        return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 | std::uint32_t{data[at + 2]} << 16 |
               std::uint32_t{data[at + 3]} << 24;
    };
    std::uint32_t ms = word(0);
    std::uint32_t ls = word(4);
    unsigned major = ms >> 16, minor = ms & 0xFFFF, build = ls >> 16;

    bool accepted = version::IsAcceptedNewVersion(ms, ls);
    if (accepted != (major == 10 && minor == 2 && build == 2218)) std::abort();
    std::uint32_t packed = version::PackVersion(ms, ls);
    if (accepted && packed != 0x0A0208AAu) std::abort();
    if ((packed >> 16) != ((major & 0xFF) << 8 | (minor & 0xFF)) || (packed & 0xFFFF) != build) std::abort();
    if (version::IsRepairable(packed) != (packed != 0 && packed <= 0x0A0208AAu)) std::abort();
    return 0;
}
