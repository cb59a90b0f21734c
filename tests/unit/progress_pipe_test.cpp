// The progress pipe's client against listeners played by a thread of this
// process: what a listener may learn of the client's identity, and that a
// listener that never reads or never answers cannot hold a report beyond its
// bound.
#include "download/context.h"
#include "download/log_progress.h"
#include "download/unique_handle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

enum class Behaviour {
    kAnswer,        // reads the message, answers
    kNeverRead,     // accepts the connection, reads nothing
    kNeverAnswer,   // reads the message, answers nothing
    kAnswerSecond,  // first waits for a client that sends nothing to leave
};

// One pipe instance served by a thread for one connection. What the thread
// saw is read after Join.
class Listener {
public:
    Listener(Behaviour behaviour, INT32 answer) : behaviour_(behaviour), answer_(answer) {
        pipe_.Reset(CreateNamedPipeW(kProgressPipeName, PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     sizeof(INT32), sizeof(ProgressMessage), 0, nullptr));
        release_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (pipe_ && release_) thread_.Reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
    ~Listener() { Join(); }

    bool Ready() const { return thread_.Valid(); }
    // Lets a listener that holds its connection go.
    void Release() { SetEvent(release_.Get()); }
    void Join() {
        if (!thread_) return;
        Release();
        WaitForSingleObject(thread_.Get(), INFINITE);
        thread_.Reset();
        pipe_.Reset();  // the name is free for the next listener
    }

    DWORD bytesRead = 0;
    bool impersonated = false;
    DWORD impersonateError = 0;
    bool tokenOpened = false;
    DWORD tokenError = 0;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    bool levelKnown = false;
    bool clientGone = false;  // the client had closed before the release

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Listener*>(self)->Serve();
        return 0;
    }

    void Serve() {
        HANDLE pipe = pipe_.Get();
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        if (behaviour_ == Behaviour::kAnswerSecond) {
            // The first client holds the one instance until it closes.
            char nothing;
            DWORD got = 0;
            ReadFile(pipe, &nothing, 1, &got, nullptr);
            DisconnectNamedPipe(pipe);
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        }
        if (behaviour_ != Behaviour::kNeverRead) {
            std::unique_ptr<ProgressMessage> message(new ProgressMessage);
            ReadFile(pipe, message.get(), sizeof *message, &bytesRead, nullptr);
            LookAtClient(pipe);
        }
        if (behaviour_ == Behaviour::kAnswer || behaviour_ == Behaviour::kAnswerSecond) {
            DWORD written = 0;
            WriteFile(pipe, &answer_, sizeof answer_, &written, nullptr);
            FlushFileBuffers(pipe);
        } else {
            WaitForSingleObject(release_.Get(), INFINITE);
            // A client that gave up has closed its end: a write finds no one.
            DWORD written = 0;
            clientGone = !WriteFile(pipe, &answer_, sizeof answer_, &written, nullptr);
        }
        DisconnectNamedPipe(pipe);
    }

    // What a listener can learn: impersonate the client and look at the
    // level the thread's token carries.
    void LookAtClient(HANDLE pipe) {
        impersonated = ImpersonateNamedPipeClient(pipe) != FALSE;
        if (!impersonated) {
            impersonateError = GetLastError();
            return;
        }
        UniqueNullableHandle token;
        tokenOpened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Put()) != FALSE;
        if (!tokenOpened) tokenError = GetLastError();
        DWORD length = 0;
        levelKnown = tokenOpened && GetTokenInformation(token.Get(), TokenImpersonationLevel, &level,
                                                        sizeof level, &length);
        RevertToSelf();
    }

    Behaviour behaviour_;
    INT32 answer_;
    UniqueHandle pipe_;
    UniqueNullableHandle release_;
    UniqueNullableHandle thread_;
};

// A client of our own that states the level it grants on opening.
INT32 ReportAtLevel(DWORD sqos) {
    UniqueHandle pipe(CreateFileW(kProgressPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | sqos, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!pipe || !SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) return 0;
    std::unique_ptr<ProgressMessage> message(new ProgressMessage);
    BuildProgressMessage(*message, kProgressText, 1, L"who");
    INT32 answer = 0;
    DWORD read = 0;
    TransactNamedPipe(pipe.Get(), message.get(), sizeof *message, &answer, sizeof answer, &read, nullptr);
    return answer;
}

TEST(ProgressPipe, TheListenerMayIdentifyButNotImpersonateTheClient) {
    enum Client { kDefaultCall, kAnonymous, kReport };
    std::unique_ptr<Listener> seen[3];
    const char* names[3] = {"CallNamedPipeW at the default level", "a client granting anonymous",
                            "SendProgressReport"};
    for (int client = kDefaultCall; client <= kReport; ++client) {
        SCOPED_TRACE(names[client]);
        seen[client] = std::make_unique<Listener>(Behaviour::kAnswer, 7);
        Listener& listener = *seen[client];
        ASSERT_TRUE(listener.Ready());
        INT32 answer = 0;
        if (client == kReport) {
            answer = SendProgressReport(kProgressText, 1, L"who");
        } else if (client == kAnonymous) {
            answer = ReportAtLevel(SECURITY_ANONYMOUS);
        } else {
            std::unique_ptr<ProgressMessage> message(new ProgressMessage);
            BuildProgressMessage(*message, kProgressText, 1, L"who");
            DWORD read = 0;
            CallNamedPipeW(kProgressPipeName, message.get(), sizeof *message, &answer, sizeof answer,
                           &read, limits::TimeLimits{}.pipeBusyWaitMs);
        }
        listener.Join();
        EXPECT_EQ(7, answer);
        EXPECT_EQ(sizeof(ProgressMessage), listener.bytesRead);
        std::printf("%s: impersonated %d (error %lu), token %d (error %lu), level %d%s\n",
                    names[client], listener.impersonated, listener.impersonateError,
                    listener.tokenOpened, listener.tokenError, static_cast<int>(listener.level),
                    listener.levelKnown ? "" : " (not known)");
    }
    // A platform on which even a client granting nothing can be fully
    // impersonated ignores what clients grant: there the level cannot be
    // told apart, and only the exchange above is shown.
    const Listener& anonymous = *seen[kAnonymous];
    if (anonymous.levelKnown && anonymous.level >= SecurityImpersonation) {
        GTEST_SKIP() << "this platform ignores the level a pipe client grants";
    }
    EXPECT_TRUE(seen[kDefaultCall]->levelKnown);
    EXPECT_EQ(SecurityImpersonation, seen[kDefaultCall]->level);
    ASSERT_TRUE(seen[kReport]->levelKnown) << "error " << seen[kReport]->tokenError;
    EXPECT_EQ(SecurityIdentification, seen[kReport]->level);
}

// The context's answer bound shortened for one scope: how a test sees the
// bound end a report without waiting the program's own.
class ShortAnswerBound {
public:
    explicit ShortAnswerBound(DWORD ms) : saved_(downloadContext.limits.progressAnswerMs) {
        downloadContext.limits.progressAnswerMs = ms;
    }
    ~ShortAnswerBound() { downloadContext.limits.progressAnswerMs = saved_; }

private:
    DWORD saved_;
};

DWORD WINAPI CloseAfterAWhile(void* handle) {
    Sleep(300);
    CloseHandle(handle);
    return 0;
}

TEST(ProgressPipe, AnAbsentListenerIsToldApartFromABusyOne) {
    EXPECT_EQ(0, SendProgressReport(kProgressText, 0, L"anyone?"));
    EXPECT_TRUE(ProgressListenerAbsent());
    EXPECT_FALSE(ProgressListenerAnswered());

    Listener listener(Behaviour::kAnswerSecond, 9);
    ASSERT_TRUE(listener.Ready());
    UniqueHandle blocker(CreateFileW(kProgressPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(blocker.Valid()) << GetLastError();
    // The only instance is taken until the blocker leaves: the report gets
    // through only by waiting for it.
    UniqueNullableHandle closer(CreateThread(nullptr, 0, CloseAfterAWhile, blocker.Get(), 0, nullptr));
    ASSERT_TRUE(closer.Valid());
    blocker.Release();
    int answer = SendProgressReport(kProgressText, 0, L"busy?");
    WaitForSingleObject(closer.Get(), INFINITE);
    listener.Join();
    EXPECT_EQ(9, answer);
    EXPECT_EQ(sizeof(ProgressMessage), listener.bytesRead);
    EXPECT_FALSE(ProgressListenerAbsent());
    EXPECT_TRUE(ProgressListenerAnswered());
}

TEST(ProgressPipe, SilentListenerCannotHoldAReportBeyondTheBound) {
    struct Row {
        const char* name;
        Behaviour behaviour;
        DWORD boundMs;
    } rows[] = {
        {"never reads", Behaviour::kNeverRead, 500},
        {"never answers", Behaviour::kNeverAnswer, 500},
        {"never answers, the shipped bound", Behaviour::kNeverAnswer, limits::TimeLimits{}.progressAnswerMs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Listener listener(row.behaviour, -1);
        ASSERT_TRUE(listener.Ready());
        DWORD start = GetTickCount();
        // The listener holds its connection until released, which happens
        // only after the report has returned: returning at all shows that
        // the client gave up by itself.
        int answer = 0;
        if (row.boundMs == limits::TimeLimits{}.progressAnswerMs) {
            answer = PipeProgressCallback(kProgressChunk, 0, nullptr);
        } else {
            ShortAnswerBound bound(row.boundMs);
            answer = SendProgressReport(kProgressChunk, 0, nullptr);
        }
        DWORD elapsed = GetTickCount() - start;
        listener.Join();
        EXPECT_EQ(0, answer) << "an unanswered report counts as 0";
        EXPECT_GE(elapsed + 20, row.boundMs) << "gave up before the bound";
        EXPECT_TRUE(listener.clientGone) << "the client left its connection open";
        EXPECT_FALSE(ProgressListenerAbsent()) << "a silent listener is still a listener";
        EXPECT_FALSE(ProgressListenerAnswered()) << "but it decided nothing";
        std::printf("%s: returned after %lu ms\n", row.name, elapsed);
    }

    // The last row's report went through the program's callback and waited
    // out its bound: for a pause the callback offers nothing, even to a
    // listener that would answer, so whoever holds the name cannot slow each
    // report by the bound. The listener's one instance stays unused, which
    // a client of our own then shows by getting the answer.
    Listener answering(Behaviour::kAnswer, 7);
    ASSERT_TRUE(answering.Ready());
    DWORD start = GetTickCount();
    EXPECT_EQ(0, PipeProgressCallback(kProgressChunk, 0, nullptr));
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_FALSE(ProgressListenerAnswered());
    EXPECT_EQ(7, ReportAtLevel(SECURITY_IDENTIFICATION));
    answering.Join();
}

TEST(ProgressPipe, AListenerThatMissedABoundIsOfferedReportsAgainAfterThePause) {
    // The program's gate with a pause short enough for a test.
    constexpr DWORD kPauseMs = 2000;
    limits::TimeLimits shortened;
    shortened.reportFirstPauseMs = kPauseMs;
    shortened.reportLongestPauseMs = kPauseMs;
    progress::ReportGate gate(shortened);
    {
        Listener slow(Behaviour::kNeverAnswer, 0);
        ASSERT_TRUE(slow.Ready());
        ShortAnswerBound bound(500);
        EXPECT_EQ(0, GatedProgressReport(gate, kProgressChunk, 0, nullptr));
        slow.Join();
        EXPECT_TRUE(slow.clientGone);
    }
    // Within the pause nothing reaches a listener, which a client of our
    // own then shows by getting the one instance's answer.
    {
        Listener answering(Behaviour::kAnswer, 7);
        ASSERT_TRUE(answering.Ready());
        ShortAnswerBound bound(500);
        EXPECT_EQ(0, GatedProgressReport(gate, kProgressChunk, 0, nullptr));
        EXPECT_FALSE(ProgressListenerAnswered());
        EXPECT_EQ(7, ReportAtLevel(SECURITY_IDENTIFICATION));
        answering.Join();
    }
    Sleep(kPauseMs);
    // After it the listener gets the next report, and its -1 comes back:
    // it can still cancel.
    Listener cancelling(Behaviour::kAnswer, -1);
    ASSERT_TRUE(cancelling.Ready());
    ShortAnswerBound bound(5000);
    EXPECT_EQ(-1, GatedProgressReport(gate, kProgressChunk, 8192, nullptr));
    cancelling.Join();
    EXPECT_EQ(sizeof(ProgressMessage), cancelling.bytesRead);
    EXPECT_TRUE(ProgressListenerAnswered());
}

}  // namespace
