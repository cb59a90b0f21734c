// The signer pin's decision: whether a public key's digest is among the
// pinned ones. The pins are the SHA-1 digests of the DER-encoded
// SubjectPublicKeyInfo of each key allowed to sign the new updater, as 40
// hexadecimal digits each; a renewed certificate over the same key keeps its
// pin. probes.cpp computes the signer's digest. Never raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace signer_pin {

constexpr std::size_t kDigestBytes = 20;  // SHA-1: what CryptoAPI of XP SP2 offers

// pins: digests separated by ";", "," or blanks, hex digits in either case.
// True when one of them equals digest; an empty list pins nothing and
// matches nothing, and a malformed entry never matches.
bool IsPinnedDigest(std::string_view pins, const std::uint8_t (&digest)[kDigestBytes]);

// True when pins holds at least one entry and every entry is 40 hex digits.
bool IsWellFormedPinList(std::string_view pins);

}  // namespace signer_pin
