// Fuzz target for the response reader. The input is a response; its first
// byte also chooses how it is cut into pieces. Oracles: any cutting gives
// the same header event, header text, body and verdict as feeding the whole
// (each feed taking no more than the room, as a receive would); the header
// text is a prefix of the input that ends in "\r\n" and holds no blank line
// before its end; the status is 0 or three digits, and a 2xx passes exactly
// when its promised body arrived; the reader never reads
// past a feed (AddressSanitizer: every piece is its own allocation).
#include "download/header_rules.h"
#include "transport/winsock/http_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Outcome {
    int headerEvents = 0;
    std::string headerText;
    std::string body;
    HttpVerdict verdict;
};

// Pieces of 1 + (seed * k) % limit bytes; seed 0 feeds as much as the room takes.
Outcome Read(std::string_view bytes, unsigned seed) {
    HttpResponseReader reader;
    Outcome out;
    std::size_t at = 0;
    for (unsigned k = 1; at < bytes.size() && reader.Room() > 0; ++k) {
        std::size_t n = bytes.size() - at;
        if (seed != 0) n = std::min<std::size_t>(n, 1 + (seed * k) % 97);
        if (n > reader.Room()) n = reader.Room();
        // A copy of exactly n bytes, so that a read past the piece is caught.
        std::unique_ptr<char[]> piece(new char[n]);
        std::copy(bytes.begin() + at, bytes.begin() + at + n, piece.get());
        HttpResponseReader::Step step = reader.Feed(std::string_view(piece.get(), n));
        if (step.consumed != n) std::abort();
        at += n;
        if (step.headerDone) {
            ++out.headerEvents;
            out.headerText = std::string(reader.HeaderText());
        }
        out.body.append(step.body);
    }
    out.verdict = reader.Finish();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned seed = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Outcome whole = Read(bytes, 0);
    Outcome cut = Read(bytes, seed);
    if (whole.headerEvents != cut.headerEvents || whole.headerText != cut.headerText ||
        whole.body != cut.body || whole.verdict.result != cut.verdict.result ||
        whole.verdict.status != cut.verdict.status) {
        std::abort();
    }
    if (whole.headerEvents > 1) std::abort();
    if (whole.headerEvents == 1) {
        const std::string& h = whole.headerText;
        if (bytes.substr(0, h.size()) != h || h.size() + 2 > kResponseBufferSize) std::abort();
        if (h.size() < 2 || h.compare(h.size() - 2, 2, "\r\n") != 0) std::abort();
        if (h.find("\r\n\r\n") != std::string::npos || bytes.substr(h.size(), 2) != "\r\n") std::abort();
        if (whole.body != bytes.substr(h.size() + 2)) std::abort();
    } else if (!whole.body.empty() || whole.verdict.status != 0) {
        std::abort();
    }
    // The status has three digits or is none; a 2xx passes only with the
    // whole promised body.
    HttpHeaderFacts facts = ParseHttpHeader(whole.headerText);
    if (facts.status > 999) std::abort();
    if (whole.headerEvents == 1 && facts.status / 100 == 2) {
        bool whole_body = whole.body.size() >= facts.promisedBody;
        if ((whole.verdict.result == kTransportOk) != whole_body) std::abort();
    }
    (void)ChooseProxyAuthMode(bytes);
    return 0;
}
