// Probes of a file on disk: its version words, its packed version, the
// system's Authenticode verdict, the signer pin, and the one decision that
// accepts a new updater. Sit on the version-resource functions, WinVerifyTrust
// and the certificate functions; used by the update run and probe_file. No
// state; none reports an error or raises.
#pragma once

#include <windows.h>

#include "update/version_rules.h"

// The file's fixed version words (dwFileVersionMS, dwFileVersionLS); false
// when it has no readable version. Leaves GetLastError() at 0 on every path.
bool GetFileVersionWords(const wchar_t* path, DWORD* fileVersionMS, DWORD* fileVersionLS);
// version::PackVersion of the file's words; 0 when none. Leaves
// GetLastError() at 0 on every path.
DWORD GetPackedFileVersion(const wchar_t* path);
// WinVerifyTrust's generic verification returns 0 for the file.
bool IsFileTrusted(const wchar_t* path);

enum class SignerPin { NotPinned, Matched, NotMatched };
// True when the build names keys that may sign the new updater.
bool IsSignerPinned();
// NotPinned in a build without pins. Otherwise Matched only when the file's
// signature verifies and its signer certificate carries a pinned public key
// and the code-signing extended key usage.
SignerPin CheckSignerPin(const wchar_t* path);

// The new updater is taken: trusted, signed by a pinned key when the build
// pins one, and of version words exactly 10, 2 and 2218.
bool IsAcceptedUpdater(const wchar_t* path);
