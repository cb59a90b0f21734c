// The one way the download reports progress: every report goes through
// Report with the context's callback, and the reports around one attempt's
// body through a ProgressBracket, used by both transports. Sits on the
// context's callback and the rules in progress_rules.h; used by the driver,
// the transports and the Winsock idle watch.
#pragma once

#include "download/attempt_failure.h"
#include "download/context.h"

#include <cstdint>

// One report through the context's callback (none: nothing is reported and
// the answer is 0). An answer that cancels (progress::AnswerCancels) raises
// UserAbort; any other answer is returned.
int Report(DownloadContext& context, int kind, int value, const wchar_t* text = nullptr);

// Whether the answer to the last report came from a listener that decided
// anything: a callback that always answers did; the pipe callback only when
// its listener sent a whole answer (context.progressAnswered). Never raises.
bool ListenerDecided(const DownloadContext& context);

// The reports around one attempt's body: kind 0 with the announced length
// once it is known (Announce), then for each piece kind 6 with its size
// (whose -1 raises UserAbort) and, while a length was announced, kind 1 with
// the running total; kind 2 ends the bracket (Close, at the latest on
// destruction) exactly when kind 0 went out. Only the answer to kind 6
// matters.
class ProgressBracket {
public:
    explicit ProgressBracket(DownloadContext& context) : context_(context) {}
    ProgressBracket(const ProgressBracket&) = delete;
    ProgressBracket& operator=(const ProgressBracket&) = delete;
    // Never raises.
    ~ProgressBracket() { Close(); }

    // Kind 0 with the length, clamped to an int (progress::LengthValue).
    void Announce(std::uint64_t length);
    // The same for a length already read as a signed int.
    void AnnounceSigned(int length);
    // Kind 6, then kind 1 while announced. Raises UserAbort on a cancel.
    void Piece(std::uint32_t bytes);
    // Kind 2 once when kind 0 went out; nothing otherwise. Never raises.
    void Close();
    bool Announced() const { return announced_; }

private:
    DownloadContext& context_;
    bool announced_ = false;
    std::uint32_t total_ = 0;
};
