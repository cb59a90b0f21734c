// Fuzz target for the shared text rules. Oracles: the wrapping parser is the
// saturating one modulo 2^32 while the latter has not saturated; the wide
// parsers agree with the narrow ones; bytes survive the round trip through
// wide text; ASCII folding never changes the length or a non-letter.
#include "download/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint32_t wrapping = text::ParseDecimalWrapping(bytes);
    std::uint64_t saturating = text::ParseDecimalSaturating(bytes);
    if (saturating != UINT64_MAX && wrapping != static_cast<std::uint32_t>(saturating)) std::abort();

    std::wstring wide = text::BytesToWide(bytes);
    if (text::ParseDecimalWrapping(std::wstring_view(wide)) != wrapping) std::abort();
    if (text::ParseDecimalSaturating(std::wstring_view(wide)) != saturating) std::abort();
    if (text::WideToBytes(wide) != bytes) std::abort();
    (void)text::ParseSignedDecimalClamped(bytes);

    std::string lowered = text::AsciiLowerCopy(bytes);
    if (lowered.size() != bytes.size() || !text::AsciiEqualNoCase(std::string_view(lowered), bytes)) std::abort();
    for (std::size_t i = 0; i < size; ++i) {
        bool letter = bytes[i] >= 'A' && bytes[i] <= 'Z';
        if (!letter && lowered[i] != bytes[i]) std::abort();
    }
    return 0;
}
