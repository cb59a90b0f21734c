// Fuzz target for the shared text rules. Oracles: the wrapping parser is the
// saturating one modulo 2^32 while the latter has not saturated; the wide
// parsers agree with the narrow ones; bytes survive the round trip through
// wide text; ASCII folding never changes the length or a non-letter; the
// list walk, without quoted strings, gives what a split at every separator
// gives once the pieces lose their leading blanks and the empty ones go, and
// with them the same for a list without a quote; it always reaches the end.
#include "download/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string_view> Walk(std::string_view list, bool quoted) {
    std::vector<std::string_view> elements;
    std::size_t position = 0;
    for (std::string_view e; !(e = text::NextListElement(list, position, ";,", quoted)).empty();) {
        if (elements.size() > list.size()) std::abort();  // no progress
        elements.push_back(e);
    }
    if (position != list.size()) std::abort();
    return elements;
}

std::vector<std::string_view> Split(std::string_view list) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ';' && list[i] != ',') continue;
        std::string_view piece = list.substr(start, i - start);
        while (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) piece.remove_prefix(1);
        if (!piece.empty()) pieces.push_back(piece);
        start = i + 1;
    }
    return pieces;
}

}  // namespace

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

    if (Walk(bytes, false) != Split(bytes)) std::abort();
    std::vector<std::string_view> quoted = Walk(bytes, true);
    if (bytes.find('"') == std::string_view::npos && quoted != Split(bytes)) std::abort();
    return 0;
}
