// Test and release driver for the file probes: for each path on the command
// line, prints what GetPackedFileVersion and IsFileTrusted answer, the
// thread's last error right after the version probe, the signer pin's
// verdict and whether the update run would take the file as its new updater
// (the run's own IsAcceptedUpdater).
//
//   probe_file PATH...
//
// Three lines per path:
//   "VERSION 0x%08X LASTERROR %u TRUSTED 0|1 <path>"
//   "pin: matched|not matched|not pinned"
//   "accepted as new updater: yes|no"
// The last error is set to a marker before the call, so a probe that leaves
// it untouched shows up.
#include "update/probes.h"

#include <cstdio>

namespace {
constexpr DWORD kMarkerError = 0xDEAD;

const char* PinText(SignerPin pin) {
    switch (pin) {
        case SignerPin::Matched: return "matched";
        case SignerPin::NotMatched: return "not matched";
        case SignerPin::NotPinned: break;
    }
    return "not pinned";
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        SetLastError(kMarkerError);
        DWORD version = GetPackedFileVersion(argv[i]);
        DWORD lastError = GetLastError();
        bool trusted = IsFileTrusted(argv[i]);
        std::printf("VERSION 0x%08lX LASTERROR %lu TRUSTED %d %ls\n",
                    static_cast<unsigned long>(version), static_cast<unsigned long>(lastError),
                    trusted ? 1 : 0, argv[i]);
        std::printf("pin: %s\n", PinText(CheckSignerPin(argv[i])));
        std::printf("accepted as new updater: %s\n", IsAcceptedUpdater(argv[i]) ? "yes" : "no");
    }
    std::fflush(stdout);
    return 0;
}
