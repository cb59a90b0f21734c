// The one scanner of a header block; see header_rules.h.
#include "download/header_rules.h"

#include "download/text_rules.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

using text::IsBlank;
using text::IsDigit;

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Proxy-Authenticate value is a list of challenges, each a scheme token
// followed by its parameters, the list and the parameters both separated by
// commas. An element of the list that begins with a token not followed by
// '=' begins a challenge, and that token is its scheme; one followed by '='
// is a parameter of the challenge before it. Commas and tokens inside a
// quoted string are its text, never elements.
bool ChallengeListOffersBasic(std::string_view value) {
    std::size_t position = 0;
    for (std::string_view element; !(element = text::NextListElement(value, position, ",", true)).empty();) {
        std::size_t i = 0;
        while (i < element.size() && IsTokenChar(element[i])) ++i;
        std::string_view token = element.substr(0, i);
        std::size_t after = i;
        while (after < element.size() && IsBlank(element[after])) ++after;
        bool parameter = after < element.size() && element[after] == '=';
        bool schemeEnds = i == element.size() || IsBlank(element[i]);
        if (!token.empty() && !parameter && schemeEnds &&
            text::AsciiEqualNoCase(token, std::string_view("Basic"))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool NextHeaderValue(std::string_view headerText, std::string_view name, std::size_t& position,
                     std::string_view& value) {
    std::size_t lineStart = position;
    if (lineStart == 0) {  // the status line is no header line
        std::size_t statusEnd = headerText.find(kLineEnd);
        lineStart = statusEnd == std::string_view::npos ? headerText.size() : statusEnd + 2;
    }
    while (lineStart < headerText.size()) {
        std::size_t end = headerText.find(kLineEnd, lineStart);
        if (end == std::string_view::npos) break;  // a line without its end is not taken
        std::string_view line = headerText.substr(lineStart, end - lineStart);
        if (line.empty()) break;  // the header's end: the rest is body
        lineStart = end + 2;
        if (line.size() > name.size() && line[name.size()] == ':' &&
            text::AsciiEqualNoCase(line.substr(0, name.size()), name)) {
            value = line.substr(name.size() + 1);
            position = lineStart;
            return true;
        }
    }
    position = headerText.size();
    return false;
}

AuthMode ChooseProxyAuthMode(std::string_view responseHeaders) {
    std::size_t position = 0;
    std::string_view value;
    while (NextHeaderValue(responseHeaders, "Proxy-Authenticate", position, value)) {
        if (ChallengeListOffersBasic(value)) return kAuthBasic;
    }
    return kAuthOther;
}
