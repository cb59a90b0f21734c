// The signer pin's decision: a digest matches only a well-formed entry of
// the list that equals it, in either case of hex digits.
#include "update/signer_pin_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint8_t kDigest[signer_pin::kDigestBytes] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0xFF,
    0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x7F, 0x80};
#define PIN "0123456789abcdef00ff1032547698badcfe7f80"
#define OTHER "0123456789abcdef00ff1032547698badcfe7f81"

TEST(SignerPinRules, Table) {
    struct Case { const char* pins; bool matched, wellFormed; } cases[] = {
        {PIN, true, true},
        {"0123456789ABCDEF00FF1032547698BADCFE7F80", true, true},
        {OTHER, false, true},
        {OTHER ";" PIN, true, true},
        {OTHER ", " PIN ",", true, true},
        {" \t" PIN " ", true, true},
        {"", false, false},
        {" ;, ", false, false},
        {PIN "0", false, false},                 // 41 digits
        {"0123456789abcdef00ff1032547698badcfe7f8", false, false},
        {"0123456789abcdef00ff1032547698badcfe7fg0", false, false},
        {"x" PIN, false, false},
        {"junk;" PIN, true, false},              // a malformed entry never matches, a good one still does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pins);
        EXPECT_EQ(c.matched, signer_pin::IsPinnedDigest(c.pins, kDigest));
        EXPECT_EQ(c.wellFormed, signer_pin::IsWellFormedPinList(c.pins));
    }
}

}  // namespace
