// Fuzz target for the version rules. Input: two little-endian 32-bit words
// (dwFileVersionMS, dwFileVersionLS), then optionally the system's major and
// minor version (32 bits each) and service pack (16 bits). The oracles order
// versions as tuples of their words, not as packed numbers: a new updater is
// accepted exactly when (major, minor, build) is (10, 2, 2218); the packed
// form holds the low bytes of major and minor and the build, byte by byte;
// the gate takes exactly the versions with a packed form whose tuple (major
// byte, minor byte, build) is not (0, 0, 0) and not above (10, 2, 2218); the
// system gate takes exactly (major, minor, service pack) from (5, 1, 2) on.
#include "update/version_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>

namespace {

std::uint32_t Word(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint32_t ms = Word(data);
    std::uint32_t ls = Word(data + 4);
    unsigned major = ms >> 16, minor = ms & 0xFFFF, build = ls >> 16;

    bool accepted = version::IsAcceptedNewVersion(ms, ls);
    if (accepted != (std::tie(major, minor, build) == std::make_tuple(10u, 2u, 2218u))) std::abort();

    std::uint32_t packed = version::PackVersion(ms, ls);
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
                                   static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed)};
    if (bytes[0] != (major & 0xFF) || bytes[1] != (minor & 0xFF) || (unsigned{bytes[2]} << 8 | bytes[3]) != build) {
        std::abort();
    }
    auto words = std::make_tuple(major & 0xFF, minor & 0xFF, build);
    bool repairable = words != std::make_tuple(0u, 0u, 0u) && words <= std::make_tuple(10u, 2u, 2218u);
    if (version::IsRepairable(packed) != repairable) std::abort();
    if (accepted && !version::IsRepairable(packed)) std::abort();

    if (size < 18) return 0;
    std::uint32_t systemMajor = Word(data + 8);
    std::uint32_t systemMinor = Word(data + 12);
    std::uint16_t servicePack = static_cast<std::uint16_t>(data[16] | data[17] << 8);
    bool supported = std::make_tuple(systemMajor, systemMinor, unsigned{servicePack}) >= std::make_tuple(5u, 1u, 2u);
    if (version::IsSupportedWindows(systemMajor, systemMinor, servicePack) != supported) std::abort();
    return 0;
}
