// The run's work folder; see work_folder.h.
#include "update/work_folder.h"

#include "update/run_paths.h"
#include "update/swap_rules.h"

#include <winternl.h>

#include <cwchar>
#include <string_view>

namespace {

// A folder of our own: a directory that is no link of any kind. Wine shows a
// Unix symbolic link to a folder with FILE_ATTRIBUTE_REPARSE_POINT in the
// attributes of the path, Windows shows its links (junctions, symbolic links,
// mount points) that way too.
bool IsPlainDirectory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileIdentity IdentityOf(HANDLE entry, DWORD* attributes = nullptr) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.indexHigh = info.nFileIndexHigh;
    identity.indexLow = info.nFileIndexLow;
    identity.known = true;
    if (attributes) *attributes = info.dwFileAttributes;
    return identity;
}

using QueryFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);

// Whether `name` inside `folder` is the entry itself and no link: a link on
// Windows shows as a reparse point when opened as itself; Wine shows a Unix
// symbolic link to a file as the file, and acts on the file it leads to
// (deleting the "link" deletes that file), but the name it reports for the
// opened entry is the target's.
bool IsOwnEntry(const wchar_t* folder, const wchar_t* name) {
    wchar_t path[kPathUnits];
    if (!JoinPath(path, folder, name)) return false;
    UniqueHandle entry(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!entry || !GetFileInformationByHandle(entry.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QueryFileFn>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")))
                       : nullptr;
    if (!query) return false;
    // FILE_NAME_INFORMATION: a byte count, then the name.
    union {
        ULONG bytes;
        BYTE raw[sizeof(ULONG) + kPathUnits * 2 * sizeof(wchar_t)];
    } reported = {};
    IO_STATUS_BLOCK status = {};
    if (query(entry.Get(), &status, &reported, sizeof reported, FileNameInformation) < 0 ||
        reported.bytes > sizeof reported - sizeof(ULONG)) {
        return false;
    }
    const wchar_t* text = reinterpret_cast<const wchar_t*>(reported.raw + sizeof(ULONG));
    return swap::ReportsEntryOf(std::wstring_view(text, reported.bytes / sizeof(wchar_t)),
                                wide_names::kWorkFolder.view(), name);
}

// True when every entry of the folder is its own (see IsOwnEntry).
bool HoldsOnlyOwnEntries(const wchar_t* folder) {
    wchar_t pattern[kPathUnits];
    if (FormatPath(pattern, L"%ls\\*", folder) == -1) return false;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW(pattern, &entry));
    if (!search) return false;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        if (!IsOwnEntry(folder, entry.cFileName)) return false;
    } while (FindNextFileW(search.Get(), &entry));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Moves a left-over work folder that cannot be emptied out of the way, under
// a name of its own beside it that no later run uses, and has the system
// delete it at the next reboot: its subfolders first (empty by then or not,
// the run never enters them), then the folder. It blocks no run after this.
bool SetAside(const wchar_t* path, const wchar_t* installation) {
    wchar_t aside[kPathUnits];
    DWORD stamp = GetTickCount();
    for (unsigned attempt = 0;; ++attempt) {
        if (attempt == 16) return false;
        if (FormatPath(aside, L"%ls\\%ls.%lu-%lu-%u", installation, wide_names::kWorkFolder.text, GetCurrentProcessId(),
                       stamp, attempt) == -1) {
            return false;
        }
        // Without replace: a name taken by anything else is never touched.
        if (MoveFileExW(path, aside, 0)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    wchar_t pattern[kPathUnits];
    WIN32_FIND_DATAW entry;
    if (FormatPath(pattern, L"%ls\\*", aside) != -1) {
        UniqueFindHandle search(FindFirstFileW(pattern, &entry));
        if (search) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) {
                    continue;
                }
                wchar_t sub[kPathUnits];
                if (!JoinPath(sub, aside, entry.cFileName)) continue;
                // Empty ones go now; what stays goes at the reboot.
                if (!RemoveDirectoryW(sub)) MoveFileExW(sub, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            } while (FindNextFileW(search.Get(), &entry));
        }
    }
    if (!RemoveDirectoryW(aside)) MoveFileExW(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

}  // namespace

FileIdentity IdentityAt(const wchar_t* path) {
    UniqueHandle entry(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
    return entry ? IdentityOf(entry.Get()) : FileIdentity();
}

// Opens the work folder itself, never what a link in its place points to,
// and keeps it open for the run. The open asks for FILE_LIST_DIRECTORY: an
// open with attribute access alone takes no part in the check of share
// modes, so it would not stop a rename. Without delete sharing, nobody can
// then rename or remove the folder and put a link in its place while the
// handle lives. An empty handle when the path is no plain folder.
HeldFolder OpenWorkFolder(const wchar_t* path) {
    HeldFolder held;
    if (!IsPlainDirectory(path)) return held;
    held.handle.Reset(CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.handle) return held;
    DWORD attributes = 0;
    held.identity = IdentityOf(held.handle.Get(), &attributes);
    if (!held.identity.known || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsPlainDirectory(path)) {
        held.handle.Reset();
    }
    return held;
}

bool StillHeld(const wchar_t* path, const HeldFolder& held) {
    return held.handle && IsPlainDirectory(path) && IdentityAt(path) == held.identity;
}

bool OwnersOnly::Build() noexcept {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, admins_.Put()) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                  system_.Put())) {
        return false;
    }
    ACL* acl = reinterpret_cast<ACL*>(acl_);
    constexpr DWORD kHandedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!InitializeAcl(acl, sizeof acl_, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, kHandedDown, FILE_ALL_ACCESS, admins_.Get()) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, kHandedDown, FILE_ALL_ACCESS, system_.Get()) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
}

// Creates the work folder afresh. A folder of that name may already be there:
// left by an earlier run, or prepared by a local user with links inside
// (named like the files the run writes) that would have the run overwrite
// whatever they point to. So a plain folder found there is emptied of its
// files, removed and created again with our access list; a link there is
// refused, and so is a folder holding a link (deleting it could delete what
// it leads to). A folder that cannot be removed (a subfolder stays in it) is
// set aside; a second create that fails means someone raced us.
WorkFolderState CreateWorkFolder(const wchar_t* path, const wchar_t* installation,
                                 SECURITY_ATTRIBUTES* security) {
    if (CreateDirectoryW(path, security)) return WorkFolderState::kCreated;
    if (GetLastError() != ERROR_ALREADY_EXISTS || !IsPlainDirectory(path) || !HoldsOnlyOwnEntries(path)) {
        return WorkFolderState::kRefused;
    }
    DeleteFolderFiles(path);
    if (!RemoveDirectoryW(path) && !(IsPlainDirectory(path) && SetAside(path, installation))) {
        return WorkFolderState::kRefused;
    }
    return CreateDirectoryW(path, security) ? WorkFolderState::kCreated : WorkFolderState::kRefused;
}

void DeleteFolderFiles(const wchar_t* folder, const wchar_t* keep) noexcept {
    wchar_t pattern[kPathUnits];
    if (FormatPath(pattern, L"%ls\\*", folder) == -1) return;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(FindFirstFileW(pattern, &entry));
    if (!search) return;
    do {
        if (keep && _wcsicmp(entry.cFileName, keep) == 0) continue;
        wchar_t path[kPathUnits];
        if (!JoinPath(path, folder, entry.cFileName)) continue;
        // A read-only file (a copy of a read-only updater, say) refuses
        // deletion until the attribute is cleared.
        if (!DeleteFileW(path) && (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
            !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            SetFileAttributesW(path, entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
            DeleteFileW(path);
        }
    } while (FindNextFileW(search.Get(), &entry));
}

// Never raises: fixed buffers and system calls only. The folder is emptied
// only while it is still the folder the run made and holds, and only
// the files directly inside it are deleted: nothing descends into a
// subfolder, so nothing is deleted through a link.
void RemoveWorkFolder(const wchar_t* workFolder, HeldFolder& held, const wchar_t* keep) noexcept {
    if (!StillHeld(workFolder, held)) return;
    DeleteFolderFiles(workFolder, keep);
    held.handle.Reset();
    RemoveDirectoryW(workFolder);
}
