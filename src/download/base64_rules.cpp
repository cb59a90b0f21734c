// Base64 both ways and the stored password form; see base64_rules.h.
#include "download/base64_rules.h"

namespace base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of a byte, or -1.
int SextetOf(unsigned c) {
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Walks the units of text (each taken as a byte value) as the decoder reads
// them and hands every decoded byte to put(index, byte). The sextets gather
// in a 24-bit group: "=" after two of them leaves bits 17..10 as the byte,
// after three bits 23..16 and 15..8.
template <typename Text, typename Put>
Decoded Walk(Text text, Put put) {
    std::uint32_t group = 0;
    int pending = 0;
    std::size_t produced = 0;
    std::uint32_t code = 0;
    bool closed = false;
    auto emit = [&](std::uint32_t byte) { put(produced++, static_cast<unsigned char>(byte & 0xFF)); };
    for (auto unit : text) {
        unsigned c = static_cast<unsigned>(unit) & 0xFFFFu;
        if (c == '=') {
            if (pending == 1) {
                code = kIncomplete;
            } else if (pending == 2) {
                emit(group >> 10);
            } else if (pending == 3) {
                emit(group >> 16);
                emit(group >> 8);
            }
            closed = true;
            break;
        }
        int v = c < 0x80 ? SextetOf(c) : -1;
        if (v < 0) continue;
        group += static_cast<std::uint32_t>(v);
        if (++pending == 4) {
            emit(group >> 16);
            emit(group >> 8);
            emit(group);
            group = 0;
            pending = 0;
        } else {
            group <<= 6;
        }
    }
    if (!closed && pending != 0) code = kIncomplete;
    return {code, produced};
}

// The units of an encoded password that take part in decoding: those after
// the prefix, up to the first one of 256 or above.
std::wstring_view EncodedPart(std::wstring_view value) {
    std::wstring_view rest = value.substr(2);
    std::size_t n = 0;
    while (n < rest.size() && static_cast<std::uint32_t>(rest[n]) < 256) ++n;
    return rest.substr(0, n);
}

}  // namespace

void Encode(const unsigned char* in, std::size_t length, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        *out++ = kAlphabet[group >> 18 & 63];
        *out++ = kAlphabet[group >> 12 & 63];
        *out++ = kAlphabet[group >> 6 & 63];
        *out++ = kAlphabet[group & 63];
    }
    std::size_t rest = length - i;
    if (rest != 0) {
        std::uint32_t group = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        *out++ = kAlphabet[group >> 18 & 63];
        *out++ = kAlphabet[group >> 12 & 63];
        *out++ = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

Decoded Decode(std::string_view text, unsigned char* out, std::size_t capacity) {
    // Counted first: bytes that do not fit are never written.
    Decoded counted = Walk(text, [](std::size_t, unsigned char) {});
    if (counted.length > capacity) return {kNoRoom, counted.length};
    Walk(text, [out](std::size_t at, unsigned char byte) { out[at] = byte; });
    return counted;
}

bool IsEncodedPassword(std::wstring_view value) {
    return value.size() >= 2 && (value[0] == L'b' || value[0] == L'B') && value[1] == L'?';
}

std::uint32_t DecodePassword(std::wstring_view value, wchar_t* clear, std::size_t capacity) {
    clear[0] = L'\0';
    if (!IsEncodedPassword(value)) {
        std::size_t n = value.size() < capacity ? value.size() : capacity;
        for (std::size_t i = 0; i < n; ++i) clear[i] = value[i];
        clear[n] = L'\0';
        return 0;
    }
    std::wstring_view encoded = EncodedPart(value);
    Decoded counted = Walk(encoded, [](std::size_t, unsigned char) {});
    if (counted.length > capacity) return kNoRoom;
    // The password ends at its first zero byte.
    bool ended = false;
    std::size_t end = 0;
    Walk(encoded, [&](std::size_t at, unsigned char byte) {
        if (ended || byte == 0) {
            ended = true;
            return;
        }
        clear[at] = static_cast<wchar_t>(byte);
        end = at + 1;
    });
    clear[end] = L'\0';
    return counted.code;
}

}  // namespace base64
