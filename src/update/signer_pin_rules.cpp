// The signer pin's decision; see signer_pin_rules.h.
#include "update/signer_pin_rules.h"

namespace signer_pin {
namespace {

// Blanks and tabs separate entries just as ";" and "," do, so "a1…; b2…" with a space after the
// semicolon still holds exactly two entries.
bool IsDelimiter(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t'; }

// Returns -1 for any character that is not a hexadecimal digit; IsDigestText relies on that to
// reject a whole entry.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls visit(entry) for each non-empty entry; stops when it returns true.
template <typename Visit>
bool AnyEntry(std::string_view pins, Visit visit) {
    // Each pass skips a run of delimiters and then takes the run of other characters up to the
    // next one, so ";;" or a trailing blank yields no empty entry.
    std::size_t i = 0;
    while (i < pins.size()) {
        while (i < pins.size() && IsDelimiter(pins[i])) ++i;
        std::size_t begin = i;
        while (i < pins.size() && !IsDelimiter(pins[i])) ++i;
        if (i > begin && visit(pins.substr(begin, i - begin))) return true;
    }
    return false;
}

bool IsDigestText(std::string_view entry) {
    if (entry.size() != 2 * kDigestBytes) return false;
    for (char c : entry) {
        if (HexValue(c) < 0) return false;
    }
    return true;
}

}  // namespace

bool IsPinnedDigest(std::string_view pins, const std::uint8_t (&digest)[kDigestBytes]) {
    return AnyEntry(pins, [&](std::string_view entry) {
        if (!IsDigestText(entry)) return false;
        for (std::size_t k = 0; k < kDigestBytes; ++k) {
            // Two digits make one byte, the first one high: "3f" gives 3 << 4 | 15 = 63. The entry
            // was checked as hex first, so neither HexValue here is -1.
            int byte = HexValue(entry[2 * k]) << 4 | HexValue(entry[2 * k + 1]);
            if (byte != digest[k]) return false;
        }
        return true;
    });
}

bool IsWellFormedPinList(std::string_view pins) {
    // Needed because AnyEntry reports no malformed entry for "" or ";;", which must still be
    // refused as a list that pins nothing.
    bool any = false;
    bool malformed = AnyEntry(pins, [&](std::string_view entry) {
        any = true;
        return !IsDigestText(entry);
    });
    return any && !malformed;
}

}  // namespace signer_pin
