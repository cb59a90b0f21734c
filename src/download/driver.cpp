// The download driver: the built-in address into a local file through a
// temporary file beside it, up to five attempts over the two transports, 302
// redirects, one answer to a 407 challenge and pauses after transient
// failures. Owns the output file object of one call; the transports own
// their connections.
#include "download/driver.h"

#include "download/attempt_failure.h"
#include "download/driver_rules.h"
#include "download/escape_rules.h"
#include "download/vocabulary.h"
#include "download/log_progress.h"
#include "download/output_file.h"
#include "download/progress_report.h"
#include "download/text_rules.h"
#include "transport/wininet/http_wininet.h"
#include "transport/winsock/http10.h"
#include "update/update_names_rules.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr int kMessageUnits = 256;

// Texts of the kind-3 reports. The program carries no string table, so the
// looked-up part is empty and only the suffix is sent; a build that adds the
// resources changes nothing else.
constexpr UINT kTextBeforeTransfer = 2600;
constexpr UINT kTextAfterTransfer = 2601;
constexpr UINT kTextNoConnection = 2617;
constexpr UINT kTextTransient = 2618;
constexpr UINT kTextHttpStatus = 2619;

int ReportText(DownloadContext& context, UINT resource, const wchar_t* suffixFormat, ...) {
    wchar_t text[kMessageUnits] = {};
    int used = LoadStringW(GetModuleHandleW(nullptr), resource, text, kMessageUnits);
    if (used < 0) used = 0;
    if (suffixFormat && used < kMessageUnits - 1) {
        va_list args;
        va_start(args, suffixFormat);
        _vsnwprintf(text + used, kMessageUnits - 1 - used, suffixFormat, args);
        va_end(args);
    }
    text[kMessageUnits - 1] = L'\0';
    return Report(context, kProgressText, 0, text);
}

// The update cabinet and the partial file of a download, named where the
// update's file names are stated.
constexpr auto kCabinetName = update_names::Widen<wchar_t>(update_names::kCabinet);
constexpr auto kPartialExtension = update_names::Widen<wchar_t>(update_names::kPartialExtension);

}  // namespace

std::wstring DownloadUrl() {
    return std::wstring(L"http://" QUARN_UPDATE_HOST L"/files/emupdate/") + kCabinetName.text;
}

bool CopyFileWithRetry(const wchar_t* destination, const wchar_t* source) {
    for (int i = 0; i < 10; ++i) {
        SetFileAttributesW(destination, 0);
        if (CopyFileW(source, destination, FALSE)) return true;
        Sleep(GetLastError() == ERROR_SHARING_VIOLATION ? 200 : 20);
    }
    return false;
}

DWORD GetInetFile(DownloadContext& context, const wchar_t* target) {
    std::wstring temporary = std::wstring(target) + kPartialExtension.text;
    DeleteFileW(temporary.c_str());

    CUFile file;
    auto openFailed = [&]() {
        LogLine(L"ERROR:GetInetFile, CreateFile( \"%ls\") returned 0x%08X", temporary.c_str(),
                file.lastError);
        return file.lastError;
    };
    if (!file.Open(temporary.c_str())) return openFailed();

    DWORD lastResult = kTransportOk;
    DWORD status = 0;
    try {
        Report(context, kProgressStart, 0);
        std::wstring url = DownloadUrl();
        for (int attempt = 0; attempt < context.limits.maxAttempts; ++attempt) {
            std::string headers;
            // Every attempt starts from an empty file: the target never holds
            // bytes of two attempts.
            if (attempt > 0) {
                file.Close();
                if (!file.Open(temporary.c_str())) {
                    DWORD error = openFailed();
                    DeleteFileW(temporary.c_str());
                    return error;
                }
            }
            status = 0;
            if (driver::UsesWininet(context.authMode, context.useNtlm)) {
                lastResult = HttpGetWininet(context, url.c_str(), &file, status, headers);
            } else {
                lastResult = HttpGetWinsock(headers, context, url.c_str(), &file, status);
            }
            context.status = status;

            driver::AttemptFacts facts;
            facts.result = lastResult;
            facts.status = status;
            facts.headers = headers;
            facts.currentUrl = url;
            facts.authMode = context.authMode;
            facts.useNtlm = context.useNtlm;
            facts.hasProxyUser = !context.proxyUser.empty();
            driver::AttemptVerdict verdict = driver::JudgeAttempt(facts);

            switch (verdict.notice) {
                case driver::Notice::kNone:
                    break;
                case driver::Notice::kNoConnection:
                    ReportText(context, kTextNoConnection, nullptr);
                    break;
                case driver::Notice::kTransient: {
                    // The address may come from a peer's redirect: the
                    // listener is shown its control characters (C1 ones
                    // included) escaped, never raw. No memory: no address.
                    std::wstring shown;
                    try {
                        shown = EscapeControlCharacters(url);
                    } catch (const std::bad_alloc&) {
                    }
                    ReportText(context, kTextTransient, L" %ls", shown.c_str());
                    break;
                }
                case driver::Notice::kHttpStatus:
                    ReportText(context, kTextHttpStatus, L" %03d", static_cast<int>(status));
                    break;
            }
            if (verdict.proxyAuthMode != kAuthNone) context.authMode = verdict.proxyAuthMode;
            if (verdict.step == driver::Step::kCancel) throw UserAbort();
            if (verdict.step == driver::Step::kFollow) {
                // Each byte becomes the character of the same value. No
                // memory for the new address: the redirect has nothing to
                // follow, as if the location were missing.
                try {
                    url = text::BytesToWide(verdict.location);
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            if (verdict.step == driver::Step::kStop) break;

            Report(context, kProgressRetry, 0);
            if (verdict.pause) Sleep(context.limits.transientPauseMs);
        }
    } catch (const UserAbort&) {
        file.Close();
        DeleteFileW(temporary.c_str());
        return ERROR_CANCELLED;
    }

    file.Close();
    DWORD result = driver::FinalCode(lastResult, status);
    if (lastResult == kTransportOk) {
        DeleteFileW(target);
        if (MoveFileW(temporary.c_str(), target)) return 0;
        if (!CopyFileWithRetry(target, temporary.c_str())) {
            result = GetLastError();
            LogLine(L"ERROR:GetInetFile, CopyFile( \"%ls\", \"%ls\" ) returned 0x%08X", temporary.c_str(),
                    target, result);
        }
    }
    DeleteFileW(temporary.c_str());
    return result;
}

DWORD DownloadFile(DownloadContext& context, const wchar_t* target) {
    const wchar_t* name = kCabinetName.text;
    if (ReportText(context, kTextBeforeTransfer, L" %ls", name) == -1) return ERROR_CANCELLED;
    DWORD result = GetInetFile(context, target);
    if (result != 0) return result;
    if (ReportText(context, kTextAfterTransfer, L" %ls", name) == -1) return ERROR_CANCELLED;
    return 0;
}
