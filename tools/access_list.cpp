// Test helper: prints the access list (DACL) of each path as the system
// reports it, in its security descriptor string form, one line per path:
// "PATH: D:..." or "PATH: error N". Lets the tests compare the list of a file
// the update run moved in with that of a file created in the same folder.
//
//   access_list PATH...
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL dacl = nullptr;
        DWORD error = GetNamedSecurityInfoW(argv[i], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, &dacl, nullptr, &descriptor);
        wchar_t* text = nullptr;
        if (error == ERROR_SUCCESS &&
            !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
            error = GetLastError();
        }
        if (error == ERROR_SUCCESS) {
            std::printf("%ls: %ls\n", argv[i], text);
        } else {
            std::printf("%ls: error %lu\n", argv[i], error);
        }
        LocalFree(text);
        LocalFree(descriptor);
    }
    return 0;
}
