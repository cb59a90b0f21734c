// Fuzz target for the redirect rule and the attempt verdict. The first byte
// picks the transport and the current address; the rest is the header block.
// Oracles: an accepted target never holds a control character, starts with
// "http://" (or "https://" only through WinInet), and keeps the current
// scheme and authority when the location began with a single "/"; a 302
// verdict follows exactly when the rule gives a target.
#include "download/driver_rules.h"
#include "download/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const wchar_t* const kCurrent[] = {
    L"http://update.quarn.com/files/emupdate/20150209.cab",
    L"https://secure.test:8443/a/b.cab",
    L"http://h",
};

// The value of the first line that starts with "location:", blanks dropped:
// a second, plain reading used only to tell which kind of value was given.
std::string FirstLocationValue(const std::string& headers) {
    std::string lowered = text::AsciiLowerCopy(headers);
    std::size_t at = lowered.find("\r\nlocation:");
    if (at == std::string::npos) return {};
    std::size_t begin = at + 11;
    while (begin < headers.size() && (headers[begin] == ' ' || headers[begin] == '\t')) ++begin;
    return headers.substr(begin, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool wininet = (data[0] & 1) != 0;
    const wchar_t* current = kCurrent[(data[0] >> 1) % 3];
    std::string headers(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string target = driver::RedirectTarget(headers, current, wininet);
    if (!target.empty()) {
        for (char c : target) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) std::abort();
        }
        bool plain = target.rfind("http://", 0) == 0;
        bool secure = target.rfind("https://", 0) == 0;
        if (!plain && !(secure && wininet)) std::abort();
        std::string begin = FirstLocationValue(headers);
        if (!begin.empty() && begin[0] == '/' && begin != "//") {
            std::string origin = text::WideToBytes(current);
            origin = origin.substr(0, origin.find('/', origin.find("://") + 3));
            if (target.compare(0, origin.size(), origin) != 0 || target.size() == origin.size() ||
                target[origin.size()] != '/') {
                std::abort();
            }
        }
    }

    driver::AttemptFacts facts;
    facts.result = kTransportHttpStatus;
    facts.status = 302;
    facts.headers = headers;
    facts.currentUrl = current;
    facts.authMode = wininet ? kAuthOther : kAuthNone;
    driver::AttemptVerdict verdict = driver::JudgeAttempt(facts);
    if (verdict.location != target) std::abort();
    if ((verdict.step == driver::Step::kFollow) == target.empty()) std::abort();
    return 0;
}
