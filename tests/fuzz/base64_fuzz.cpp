// Fuzz target for Base64 and the stored password form. Oracles: any bytes
// survive Encode then Decode; Decode of any text never writes past its
// capacity and tells the same length whether or not the bytes fit; the
// password decoder always ends clear within capacity + 1 units, and a
// value built from Encode gives back its bytes up to the first zero.
#include "download/base64_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Round trip.
    std::string encoded(base64::EncodedLength(size) + 1, '#');
    base64::Encode(data, size, &encoded[0]);
    if (encoded.back() != '\0' || std::strlen(encoded.c_str()) != base64::EncodedLength(size)) std::abort();
    encoded.pop_back();
    std::vector<unsigned char> back(size + 1, 0xCC);
    base64::Decoded decoded = base64::Decode(encoded, back.data(), size);
    if (decoded.code != 0 || decoded.length != size) std::abort();
    if (size && std::memcmp(back.data(), data, size) != 0) std::abort();
    if (back[size] != 0xCC) std::abort();

    // The input as a text to decode, with a capacity taken from its first byte.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t capacity = size ? data[0] % 64 : 0;
    std::vector<unsigned char> out(capacity + 1, 0xCC);
    base64::Decoded small = base64::Decode(text, out.data(), capacity);
    std::vector<unsigned char> roomy(size + 1);
    base64::Decoded large = base64::Decode(text, roomy.data(), roomy.size());
    if (out[capacity] != 0xCC || small.length != large.length || large.length > size) std::abort();
    if (small.code != (large.length > capacity ? base64::kNoRoom : large.code)) std::abort();
    if (small.code != base64::kNoRoom && capacity && std::memcmp(out.data(), roomy.data(), small.length)) std::abort();

    // The password form: "b?" + the encoded input gives the input up to its first zero byte.
    std::wstring value = L"b?";
    for (char c : encoded) value += static_cast<wchar_t>(static_cast<unsigned char>(c));
    std::vector<wchar_t> clear(size + 2, L'#');
    if (base64::DecodePassword(value, clear.data(), size) != 0) std::abort();
    std::size_t i = 0;
    for (; i < size && data[i] != 0; ++i) {
        if (clear[i] != static_cast<wchar_t>(data[i])) std::abort();
    }
    if (clear[i] != L'\0' || clear[size + 1] != L'#') std::abort();

    // Any units as a stored value, with a small capacity: clear ends in time.
    std::wstring units;
    for (std::size_t k = 0; k + 1 < size; k += 2) units += static_cast<wchar_t>(data[k] | data[k + 1] << 8);
    std::size_t room = capacity % 8;
    std::vector<wchar_t> bounded(room + 2, L'#');
    base64::DecodePassword(units, bounded.data(), room);
    if (bounded[room + 1] != L'#' || std::wmemchr(bounded.data(), L'\0', room + 1) == nullptr) std::abort();
    return 0;
}
