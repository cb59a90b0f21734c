// Base64 (the standard alphabet, "=" padding) both ways, and the stored form
// of the product's proxy password ("b?" + Base64 of its bytes). Pure
// functions on caller-owned buffers: no allocation, nothing raised, no
// platform header. The context builds its Basic token with Encode; the
// product settings decode the password with DecodePassword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base64 {

// Results of the decoders, the Windows codes the settings code reports.
constexpr std::uint32_t kIncomplete = 87;  // ERROR_INVALID_PARAMETER: ended inside a group
constexpr std::uint32_t kNoRoom = 122;     // ERROR_INSUFFICIENT_BUFFER: does not fit

// Characters Encode writes for length bytes, the terminating zero not counted.
constexpr std::size_t EncodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

// Writes EncodedLength(length) characters and a terminating zero to out.
void Encode(const unsigned char* in, std::size_t length, char* out);

struct Decoded {
    std::uint32_t code;  // 0, kIncomplete or kNoRoom
    std::size_t length;  // bytes the text decodes to, whether delivered or not
};

// Decodes text: bytes outside the alphabet are skipped, the first "=" closes
// the group and ends the data. A text that ends inside a group, or closes a
// group of one character, gives kIncomplete; the bytes of the completed
// groups are still delivered. Bytes that do not fit capacity give kNoRoom
// and out is left untouched.
Decoded Decode(std::string_view text, unsigned char* out, std::size_t capacity);

// A stored password value in the encoded form: "b?" or "B?" + Base64.
bool IsEncodedPassword(std::wstring_view value);

// The clear password of a stored value into clear, which holds capacity + 1
// units and always ends with a zero unit. A plain value is copied (cut after
// capacity units). An encoded one is decoded from its units after the
// prefix, up to the first unit of 256 or above, each byte becoming the unit
// of the same value, up to the first zero byte; result as Decode, with
// capacity bytes of room (kNoRoom leaves clear empty).
std::uint32_t DecodePassword(std::wstring_view value, wchar_t* clear, std::size_t capacity);

}  // namespace base64
