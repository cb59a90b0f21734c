// Rules of the HTTP/1.0 transport over Winsock; see http_rules.h.
#include "transport/winsock/http_rules.h"

#include "download/failure_rules.h"
#include "download/header_rules.h"
#include "download/text_rules.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr char kHexDigits[] = "0123456789ABCDEF";

using text::StartsWith;

using text::IsBlank;
using text::IsDigit;

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

// The target keeps every byte but those that would break the request line.
void AppendTarget(std::string& out, std::string_view target) {
    for (char c : target) {
        auto byte = static_cast<unsigned char>(c);
        if (text::IsControlByte(byte) || byte == ' ') {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 15];
        } else {
            out += c;
        }
    }
}

void AppendHeaderValue(std::string& out, std::string_view value) {
    for (char c : value) {
        if (!text::IsControlByte(static_cast<unsigned char>(c))) out += c;
    }
}

}  // namespace

WinsockUrlParts SplitWinsockUrl(std::wstring_view url, ProxyMode proxyMode,
                                std::wstring_view proxyHost, int proxyPort) {
    WinsockUrlParts parts;
    std::wstring_view rest;
    // Case-sensitive on purpose: "HTTP://" is not a URL this transport takes.
    if (StartsWith(url, L"http://")) {
        rest = url.substr(7);
    } else if (StartsWith(url, L"https://")) {
        rest = url.substr(8);
        parts.secure = true;
    } else {
        return parts;
    }
    std::size_t slash = rest.find(L'/');
    std::wstring_view authority = rest.substr(0, slash);
    std::wstring_view path = slash == std::wstring_view::npos ? std::wstring_view(L"/")
                                                              : rest.substr(slash);
    switch (proxyMode) {
        case kProxyDirect:
        case kProxyInvalid: {
            std::size_t colon = authority.find(L':');
            parts.connectionHost.assign(authority.substr(0, colon));
            std::uint32_t port = colon == std::wstring_view::npos
                                     ? 0
                                     : text::ParseDecimalWrapping(authority.substr(colon + 1));
            parts.connectionPort = port != 0 ? static_cast<int>(port) : (parts.secure ? 443 : 80);
            parts.target.assign(path);
            break;
        }
        case kProxyHttp:
            parts.target.assign(url);
            parts.connectionHost.assign(proxyHost);
            parts.connectionPort = proxyPort;
            break;
        case kProxySocks:
            parts.target.assign(path);
            parts.connectionHost.assign(proxyHost);
            parts.connectionPort = proxyPort;
            break;
        default:
            // Mode 1 belongs to WinInet; with no connection host the attempt
            // ends as an unresolvable host.
            return WinsockUrlParts{};
    }
    parts.authority.assign(authority);
    return parts;
}

std::string BuildHttpRequest(std::string_view target, std::string_view authority,
                             std::string_view agent, ProxyMode proxyMode, AuthMode authMode,
                             std::string_view proxyAuthToken) {
    std::string request;
    // Room for the longest text these inputs make (a target byte escapes to
    // three), reserved at once: no growth leaves a freed copy of the proxy
    // token behind, and the caller wipes the one buffer after sending it.
    request.reserve(128 + 3 * target.size() + authority.size() + agent.size() +
                    proxyAuthToken.size());
    request.append("GET ");
    AppendTarget(request, target);
    request.append(" HTTP/1.0\r\n");
    request.append("Host: ");
    AppendHeaderValue(request, authority);
    request.append("\r\n");
    request.append("Pragma: no-cache\r\n");
    request.append("User-Agent: ");
    AppendHeaderValue(request, agent);
    request.append("\r\n");
    if (proxyMode == kProxyHttp && authMode == kAuthBasic && !proxyAuthToken.empty()) {
        request.append("Proxy-Authorization: Basic ");
        AppendHeaderValue(request, proxyAuthToken);
        request.append("\r\n");
    }
    request.append("\r\n");
    return request;
}

std::uint32_t ParseStatusLine(std::string_view headerText) {
    std::string_view line = headerText.substr(0, headerText.find(kLineEnd));
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view code = SkipBlanks(line.substr(space + 1));
    if (code.size() < 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return 0;
    if (code.size() > 3 && !IsBlank(code[3])) return 0;
    return text::ParseDecimalWrapping(code.substr(0, 3));
}

HttpHeaderFacts ParseHttpHeader(std::string_view headerText) {
    HttpHeaderFacts facts;
    facts.status = ParseStatusLine(headerText);
    // Only a line of that name counts, not a name that ends in it
    // ("X-Original-Content-Length:"): the length decides whether a 2xx body
    // arrived whole.
    std::size_t position = 0;
    std::string_view value;
    if (NextHeaderValue(headerText, "Content-Length", position, value)) {
        facts.contentLength = text::ParseSignedDecimalClamped(value);
        std::string_view number = SkipBlanks(value);
        if (!number.empty() && IsDigit(number[0])) facts.promisedBody = text::ParseDecimalSaturating(number);
    }
    return facts;
}

std::size_t HttpResponseReader::Room() const {
    switch (phase_) {
        case Phase::kHeader:
            return kResponseBufferSize - held_.size();
        case Phase::kBody:
            return kResponseBufferSize;
        case Phase::kOverrun:
            break;
    }
    return 0;
}

HttpResponseReader::Step HttpResponseReader::Feed(std::string_view bytes) {
    Step step;
    if (phase_ == Phase::kBody) {
        step.consumed = bytes.size();
        step.body = bytes;
        bodyReceived_ += bytes.size();
        return step;
    }
    if (phase_ == Phase::kOverrun) return step;

    std::size_t take = bytes.size() < Room() ? bytes.size() : Room();
    // The blank line may straddle two feeds: look again from three bytes
    // before the new ones, and never beyond what is held.
    std::size_t from = held_.size() < 3 ? 0 : held_.size() - 3;
    held_.reserve(kResponseBufferSize);
    held_.append(bytes.substr(0, take));
    step.consumed = take;
    std::size_t h = std::string_view(held_).find(kHeaderEnd, from);
    if (h == std::string_view::npos) {
        if (held_.size() == kResponseBufferSize) phase_ = Phase::kOverrun;
        return step;
    }
    // The header text ends with the line end of its last line.
    headerLength_ = h + 2;
    facts_ = ParseHttpHeader(HeaderText());
    phase_ = Phase::kBody;
    step.headerDone = true;
    step.body = std::string_view(held_).substr(h + kHeaderEnd.size());
    bodyReceived_ += step.body.size();
    return step;
}

std::string_view HttpResponseReader::HeaderText() const {
    return std::string_view(held_).substr(0, headerLength_);
}

HttpVerdict HttpResponseReader::Finish() const {
    HttpVerdict verdict;
    if (!HeaderDone()) return verdict;  // no complete header: no status
    verdict.status = facts_.status;
    if (facts_.status / 100 == 2) {
        // A 2xx body cut short must not pass for the whole file.
        if (bodyReceived_ < facts_.promisedBody) {
            verdict.status = kErrPeerClosedEarly;
            verdict.result = failure::Classify(failure::Point::kBodyShort, verdict.status);
        } else {
            verdict.result = kTransportOk;
        }
    } else if (facts_.status == 304) {
        verdict.result = kTransportOk;
    }
    return verdict;
}
