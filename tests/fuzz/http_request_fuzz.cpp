// Fuzz target for the request builder. The input is cut at its first three
// zero bytes into target, authority, agent and token. Oracles: the request
// is made of lines that end in "\r\n" and hold no control character, the
// request line has exactly two spaces, and the last line is empty.
#include "transport/winsock/http_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view pieces[4];
    for (int i = 0; i < 3; ++i) {
        std::size_t zero = input.find('\0');
        pieces[i] = input.substr(0, zero);
        input = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);
    }
    pieces[3] = input;
    std::string request =
        BuildHttpRequest(pieces[0], pieces[1], pieces[2], kProxyHttp, kAuthBasic, pieces[3]);

    std::string_view rest(request);
    int lines = 0;
    std::size_t requestLineSpaces = 0;
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) std::abort();  // a line without its end
        std::string_view line = rest.substr(0, end);
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) std::abort();
            if (lines == 0 && c == ' ') ++requestLineSpaces;
        }
        rest.remove_prefix(end + 2);
        if (line.empty() && !rest.empty()) std::abort();  // the blank line ends it
        ++lines;
    }
    if (requestLineSpaces != 2) std::abort();
    // Request, Host, Pragma, User-Agent, the blank line, and the token line
    // when there is a token.
    if (lines != (pieces[3].empty() ? 5 : 6)) std::abort();
    return 0;
}
