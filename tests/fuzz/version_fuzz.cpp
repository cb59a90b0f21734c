// Fuzz target for the version rules. Input: two little-endian 32-bit words
// (dwFileVersionMS, dwFileVersionLS). The oracles do not reuse the rules'
// arithmetic: they read the version as its dotted text and as a tuple.
// - A new updater is accepted exactly when the text starts "10.2.2218.".
// - The gate orders (major, minor) by their low bytes, as documented, and
//   the build in full, as a tuple: repairable exactly when that tuple is
//   not (0, 0, 0) and not above (10, 2, 2218).
// - Two versions pack alike exactly when those tuples are alike.
#include "update/version_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

struct Words {
    unsigned major, minor, build, revision;
};

Words Read(const std::uint8_t* at) {
    auto half = [&](int i) { return unsigned{at[i]} | unsigned{at[i + 1]} << 8; };
    // dwFileVersionMS = major:minor, dwFileVersionLS = build:revision,
    // each word little-endian with its high half second.
    return {half(2), half(0), half(6), half(4)};
}

std::uint32_t Ms(const Words& w) { return std::uint32_t{w.major} << 16 | w.minor; }
std::uint32_t Ls(const Words& w) { return std::uint32_t{w.build} << 16 | w.revision; }

auto Order(const Words& w) { return std::make_tuple(w.major % 256, w.minor % 256, w.build); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    Words w = Read(data);

    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", w.major, w.minor, w.build, w.revision);
    bool accepted = version::IsAcceptedNewVersion(Ms(w), Ls(w));
    if (accepted != (std::strncmp(text, "10.2.2218.", 10) == 0)) std::abort();

    std::uint32_t packed = version::PackVersion(Ms(w), Ls(w));
    bool repairable = version::IsRepairable(packed);
    auto order = Order(w);
    if (repairable != (order != std::make_tuple(0u, 0u, 0u) && order <= std::make_tuple(10u, 2u, 2218u))) {
        std::abort();
    }

    if (size >= 16) {
        Words other = Read(data + 8);
        bool alike = version::PackVersion(Ms(other), Ls(other)) == packed;
        if (alike != (Order(other) == order)) std::abort();
    }
    return 0;
}
