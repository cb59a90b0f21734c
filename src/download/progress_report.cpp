// Progress reports through the context's callback; see progress_report.h.
#include "download/progress_report.h"

#include "download/progress_rules.h"

int Report(DownloadContext& context, int kind, int value, const wchar_t* text) {
    if (!context.progressCallback) return 0;
    // Whether -1 cancels depends on the kind: it raises UserAbort only for the kinds
    // progress::AnswerCancels names, so -1 to a length or total report is returned as is.
    int answer = context.progressCallback(kind, value, text);
    if (progress::AnswerCancels(kind, answer)) throw UserAbort{};
    return answer;
}

bool ListenerDecided(const DownloadContext& context) {
    if (!context.progressCallback) return false;
    // A callback with no progressAnswered query is taken as always deciding; with one, its last
    // answer counts only when that query says a whole answer came back.
    return !context.progressAnswered || context.progressAnswered();
}

void ProgressBracket::Announce(std::uint64_t length) { AnnounceSigned(progress::LengthValue(length)); }

void ProgressBracket::AnnounceSigned(int length) {
    announced_ = true;
    Report(context_, kProgressLength, length);
}

void ProgressBracket::Piece(std::uint32_t bytes) {
    total_ += bytes;
    Report(context_, kProgressChunk, static_cast<int>(bytes));
    if (announced_) Report(context_, kProgressReceived, static_cast<int>(total_));
}

void ProgressBracket::Close() {
    // Clearing announced_ first makes a second Close, such as the destructor's after an explicit
    // one, send nothing.
    if (!announced_) return;
    announced_ = false;
    // Kind 2 cancels nothing: no answer can raise here.
    Report(context_, kProgressDone, 0);
}
