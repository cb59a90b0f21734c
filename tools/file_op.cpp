// Test helper: one file operation as a Windows program does it, and its
// result, so that the tests can see what the system (here: Wine as the
// test lane's user) allows and refuses.
//
//   file_op write PATH          open an existing file for writing
//   file_op read PATH           open an existing file for reading
//   file_op create PATH         create a new file
//   file_op delete PATH         DeleteFileW
//   file_op rename PATH NEW     MoveFileExW without replace
//   file_op replace PATH NEW    MoveFileExW with MOVEFILE_REPLACE_EXISTING
//   file_op copy PATH NEW       CopyFileW, then NEW's attributes
//   file_op readonly PATH       set the read-only attribute
//   file_op attributes PATH     print the attributes
//   file_op deny-all PATH       give PATH an access list that allows nobody
//   file_op admins-only PATH    give PATH an access list that allows only
//                               the Administrators group, everything
//
// Prints "OK" (for copy and attributes: "OK" and the attributes in
// hexadecimal) or "ERROR code" with GetLastError's code; exits 0 either way,
// 2 on a usage error.
#include "download/unique_handle.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int Report(bool ok) {
    if (ok) {
        std::printf("OK\n");
    } else {
        std::printf("ERROR %lu\n", GetLastError());
    }
    return 0;
}

int ReportAttributes(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Report(false);
    std::printf("OK %08lX\n", attributes);
    return 0;
}

bool Open(const wchar_t* path, DWORD access, DWORD disposition) {
    UniqueHandle file(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// Sets a protected access list on path: with admins, one entry that allows
// the Administrators group everything; without, no entry (nobody may do
// anything).
bool SetAccessList(const wchar_t* path, bool admins) {
    alignas(DWORD) BYTE buffer[256];
    PACL acl = reinterpret_cast<PACL>(buffer);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    if (admins && !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                            0, 0, 0, 0, 0, 0, &group)) {
        return false;
    }
    SECURITY_DESCRIPTOR sd;
    bool ok = InitializeAcl(acl, sizeof buffer, ACL_REVISION) &&
              (!admins || AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, group)) &&
              InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
              SetFileSecurityW(path, DACL_SECURITY_INFORMATION, &sd);
    DWORD error = GetLastError();
    if (group) FreeSid(group);
    SetLastError(error);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_op OPERATION PATH [NEW]\n");
        return 2;
    }
    const wchar_t* op = argv[1];
    const wchar_t* path = argv[2];
    const wchar_t* other = argc > 3 ? argv[3] : nullptr;
    if (std::wcscmp(op, L"write") == 0) return Report(Open(path, GENERIC_WRITE, OPEN_EXISTING));
    if (std::wcscmp(op, L"read") == 0) return Report(Open(path, GENERIC_READ, OPEN_EXISTING));
    if (std::wcscmp(op, L"create") == 0) return Report(Open(path, GENERIC_WRITE, CREATE_NEW));
    if (std::wcscmp(op, L"delete") == 0) return Report(DeleteFileW(path));
    if (std::wcscmp(op, L"readonly") == 0) return Report(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    if (std::wcscmp(op, L"attributes") == 0) return ReportAttributes(path);
    if (std::wcscmp(op, L"deny-all") == 0) return Report(SetAccessList(path, false));
    if (std::wcscmp(op, L"admins-only") == 0) return Report(SetAccessList(path, true));
    if (other && std::wcscmp(op, L"rename") == 0) return Report(MoveFileExW(path, other, 0));
    if (other && std::wcscmp(op, L"replace") == 0) {
        return Report(MoveFileExW(path, other, MOVEFILE_REPLACE_EXISTING));
    }
    if (other && std::wcscmp(op, L"copy") == 0) {
        if (!CopyFileW(path, other, TRUE)) return Report(false);
        return ReportAttributes(other);
    }
    std::fprintf(stderr, "file_op: unknown operation\n");
    return 2;
}
