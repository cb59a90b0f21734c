// Tables for Base64 both ways and the stored password form: padding, skipped
// bytes, incomplete groups, buffers that are too small (nothing written past
// what was asked for), and the password's prefix, zero byte and wide units.
#include "download/base64_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Printable(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out;
}

TEST(Base64Rules, Encode) {
    struct Case {
        const char* in;
        std::size_t length;
        const char* out;
    } cases[] = {
        {"", 0, ""},           {"M", 1, "TQ=="},      {"Ma", 2, "TWE="},
        {"Man", 3, "TWFu"},    {"\xfb\xff\xbf", 3, "+/+/"},  // both ends of the alphabet
        {"any carnal pleas", 16, "YW55IGNhcm5hbCBwbGVhcw=="},
        {"\x00\x00", 2, "AAA="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const std::size_t size = base64::EncodedLength(c.length) + 1;
        char out[64];
        std::memset(out, '#', sizeof out);
        base64::Encode(reinterpret_cast<const unsigned char*>(c.in), c.length, out);
        EXPECT_EQ(std::string(c.out), std::string(out));
        EXPECT_EQ('\0', out[size - 1]);
        EXPECT_EQ('#', out[size]) << "wrote past the stated size";
    }
}

TEST(Base64Rules, Decode) {
    struct Case {
        const char* text;
        std::size_t capacity;
        std::uint32_t code;
        std::size_t length;  // decoded, delivered or not
        const char* bytes;   // expected in out; nullptr: out untouched
    } cases[] = {
        {"YWJj", 16, 0, 3, "abc"},
        {"YW Jj", 16, 0, 3, "abc"},
        {"YW\r\nJj\t", 16, 0, 3, "abc"},
        {"YW\xE9Jj", 16, 0, 3, "abc"},    // bytes above 0x7F are skipped too
        {"YWI=", 16, 0, 2, "ab"},
        {"YQ==", 16, 0, 1, "a"},
        {"YWJjZA==", 16, 0, 4, "abcd"},
        {"=YWJj", 16, 0, 0, nullptr},
        {"", 16, 0, 0, nullptr},
        {"YWJj=ZGVm", 16, 0, 3, "abc"},   // "=" ends the data
        {"YQ", 16, 87, 0, nullptr},
        {"YWJjZA", 16, 87, 3, "abc"},     // completed groups are still delivered
        {"YWJjZGU", 16, 87, 3, "abc"},
        {"Y===", 16, 87, 0, nullptr},     // one sextet cannot make a byte
        {"AZaz09+/", 16, 0, 6, "\x01\x96\xb3\xd3\xdf\xbf"},
        {"YWJj", 3, 0, 3, "abc"},         // exact fit
        {"YWJjZGVm", 5, 122, 6, nullptr}, // too small: nothing copied, count told
        {"YWJj", 0, 122, 3, nullptr},
        {"YWJjZA", 2, 122, 3, nullptr},   // no room beats an incomplete end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16];
        std::memset(out, 0xCC, sizeof out);
        base64::Decoded decoded = base64::Decode(c.text, out, c.capacity);
        EXPECT_EQ(c.code, decoded.code);
        EXPECT_EQ(c.length, decoded.length);
        std::size_t n = c.bytes ? c.length : 0;
        if (c.bytes) EXPECT_EQ(0, std::memcmp(out, c.bytes, n));
        for (std::size_t i = n; i < sizeof out; ++i) {
            if (out[i] != 0xCC) {
                ADD_FAILURE() << "wrote past its data at " << i;
                break;
            }
        }
    }
}

TEST(Base64Rules, Password) {
    struct Case {
        const wchar_t* text;
        std::size_t capacity;
        const wchar_t* clear;
        std::uint32_t code;
    } cases[] = {
        {L"", 32766, L"", 0},
        {L"plain", 32766, L"plain", 0},
        {L"b", 32766, L"b", 0},               // no "?": a one-character password
        {L"?bc2VjcmV0", 32766, L"?bc2VjcmV0", 0},
        {L"b!c2VjcmV0", 32766, L"b!c2VjcmV0", 0},
        {L"b?", 32766, L"", 0},
        {L"b?c2VjcmV0", 32766, L"secret", 0},
        {L"B?c2VjcmV0", 32766, L"secret", 0},
        {L"b?Y2Fm6SE=", 32766, L"caf\u00e9!", 0},
        {L"b?c2VjcmV0MQ", 32766, L"secret", 87},   // padding lost: last group dropped
        {L"b?c2VjcmV0MTI", 32766, L"secret", 87},
        {L"b?YQBi", 32766, L"a", 0},               // the password ends at a zero byte
        {L"b?c2Vj\u0100cmV0", 32766, L"sec", 0},   // decoding stops at U+0100
        {L"b?YWJjZGVm", 4, L"", 122},
        {L"b?YWJj", 3, L"abc", 0},                 // exact fit
        {L"plainpassword", 4, L"plai", 0},         // a plain value never runs past clear
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        std::vector<wchar_t> clear(c.capacity + 2, L'#');
        std::uint32_t code = base64::DecodePassword(c.text, clear.data(), c.capacity);
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(std::wstring(c.clear), std::wstring(clear.data()));
        EXPECT_EQ(L'#', clear[c.capacity + 1]) << "wrote past capacity + 1 units";
    }
}

}  // namespace
