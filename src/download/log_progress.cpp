// Diagnostic lines to standard output and progress reports to the listener's
// pipe. Sits on the C runtime's stdout and the named-pipe client calls; used
// by every part of the download component.
#include "download/log_progress.h"

#include "download/context.h"
#include "download/unique_handle.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

void LogLine(const wchar_t* format, ...) {
    // Allocated per line rather than on the stack: 64 KiB of line plus the
    // narrow copy would otherwise sit on every caller's stack.
    std::unique_ptr<wchar_t[]> line(new (std::nothrow) wchar_t[kLogLineUnits]());
    std::unique_ptr<char[]> narrow(new (std::nothrow) char[kLogLineUnits + 1]);
    if (!line || !narrow) return;
    va_list args;
    va_start(args, format);
    // A result that does not fit is cut: the runtime fills the buffer and the
    // last unit stays the terminator.
    _vsnwprintf(line.get(), kLogLineUnits - 1, format, args);
    va_end(args);
    line[kLogLineUnits - 1] = L'\0';
    // Characters below 256 are written as the byte of the same value, the
    // rest as '?': the console's narrow stream has no form for them.
    size_t n = 0;
    for (; line[n]; ++n) narrow[n] = line[n] < 256 ? static_cast<char>(line[n]) : '?';
    narrow[n++] = '\n';  // text mode turns it into CR LF
    std::fwrite(narrow.get(), 1, n, stdout);
    std::fflush(stdout);
}

void BuildProgressMessage(ProgressMessage& message, int kind, int value, const wchar_t* text) {
    // The structure is the wire layout on this little-endian target.
    progress::LayOutMessage(reinterpret_cast<std::uint8_t*>(&message), kind, value, text);
}

namespace {

// What the last report through the pipe met. Written and read by the one
// thread that downloads.
bool listenerAbsent = false;
bool listenerAnswered = false;

// The callback's gate, made at the first report from the time limits in
// force then (a test tool sets shorter ones before any report).
progress::ReportGate& ProcessGate() {
    static progress::ReportGate gate(downloadContext.limits);
    return gate;
}

// The pipe's name is open to every local user, so whoever serves it may be
// anybody: identification level lets it learn who we are, never act as this
// (elevated) process. Overlapped, so that a listener that never reads or
// never answers cannot hold a report beyond its bound.
HANDLE OpenPipeInstance() {
    return CreateFileW(kProgressPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | FILE_FLAG_OVERLAPPED,
                       nullptr);
}

// A connection to the listener, or none with the failure's last error: when
// every instance is busy, one wait for a free one and one more try. timedOut
// tells that the wait for a free instance ran out.
UniqueHandle ConnectToListener(DWORD busyWaitMs, bool& timedOut) {
    UniqueHandle pipe(OpenPipeInstance());
    if (pipe || GetLastError() != ERROR_PIPE_BUSY) return pipe;
    if (!WaitNamedPipeW(kProgressPipeName, busyWaitMs)) {
        // A pipe that went away meanwhile is absent, not busy.
        timedOut = GetLastError() != ERROR_FILE_NOT_FOUND;
        return pipe;
    }
    pipe.Reset(OpenPipeInstance());
    return pipe;
}

// The message out and the answer back as one transaction on a message-mode
// connection. The answer holds what arrived (bytes not received stay 0);
// answered tells that all four bytes did. A transaction that has not ended
// after boundMs is cancelled, answers 0 and sets timedOut.
INT32 Transact(HANDLE pipe, const ProgressMessage& message, DWORD boundMs, bool& answered,
               bool& timedOut) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return 0;
    UniqueNullableHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return 0;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done.Get();
    INT32 answer = 0;
    DWORD received = 0;
    if (TransactNamedPipe(pipe, const_cast<ProgressMessage*>(&message), sizeof message, &answer,
                          sizeof answer, &received, &overlapped) ||
        GetLastError() != ERROR_IO_PENDING) {
        // Done at once, or failed at once (a longer reply than 4 bytes fails
        // with its first 4 bytes delivered).
        answered = received == sizeof answer;
        return answer;
    }
    if (WaitForSingleObject(done.Get(), boundMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        // The message and the answer stay in use until the cancelled
        // operation has completed.
        GetOverlappedResult(pipe, &overlapped, &received, TRUE);
        timedOut = true;
        return 0;
    }
    GetOverlappedResult(pipe, &overlapped, &received, FALSE);
    answered = received == sizeof answer;
    return answer;
}

int SendReport(int kind, int value, const wchar_t* text, bool& timedOut) {
    const limits::TimeLimits& limits = downloadContext.limits;
    listenerAbsent = false;
    listenerAnswered = false;
    std::unique_ptr<ProgressMessage> message(new (std::nothrow) ProgressMessage);
    if (!message) return 0;
    BuildProgressMessage(*message, kind, value, text);
    UniqueHandle pipe = ConnectToListener(limits.pipeBusyWaitMs, timedOut);
    // Only "no pipe at all" is absent: a busy or a silent listener is there.
    listenerAbsent = !pipe && GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!pipe) return 0;
    return Transact(pipe.Get(), *message, limits.progressAnswerMs, listenerAnswered, timedOut);
}

}  // namespace

bool ProgressListenerAbsent() { return listenerAbsent; }

bool ProgressListenerAnswered() { return listenerAnswered; }

int SendProgressReport(int kind, int value, const wchar_t* text) {
    bool timedOut = false;
    return SendReport(kind, value, text, timedOut);
}

int GatedProgressReport(progress::ReportGate& gate, int kind, int value, const wchar_t* text) {
    if (!gate.Offer(GetTickCount())) {
        // The listener missed a bound a moment ago and is left alone for
        // now; each idle second of a silent peer counts meanwhile.
        listenerAbsent = false;
        listenerAnswered = false;
        return 0;
    }
    bool timedOut = false;
    int answer = SendReport(kind, value, text, timedOut);
    // The pause runs from the end of the report that missed.
    gate.Record(GetTickCount(), timedOut);
    return answer;
}

int PipeProgressCallback(int kind, int value, const wchar_t* text) {
    return GatedProgressReport(ProcessGate(), kind, value, text);
}
