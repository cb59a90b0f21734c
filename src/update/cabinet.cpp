// Cabinet extraction for the update run: the FDI callbacks (heap memory, file
// access through CreateFileW) and the notification handler that places every
// stored file directly in the destination folder. Cabinet.dll is loaded from
// the system folder and its three functions bound by ordinal for each
// extraction, and released when it ends. Nothing is handed out; every handle
// the library opens is closed through FdiClose or the close notification.
#include "update/cabinet.h"

#include <windows.h>

#include <fcntl.h>
#include <fdi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "download/system_library.h"
#include "download/unique_handle.h"
#include "update/cabinet_name_rules.h"
#include "update/extraction_rules.h"
#include "update/update_names_rules.h"

namespace {

constexpr int kPathBytes = 260;
constexpr int kPathUnits = MAX_PATH;
constexpr auto kCabinetName = update_names::Widen<wchar_t>(update_names::kCabinet);

// The rules spell the library's open flags by value.
static_assert(extraction::kOpenWriteOnly == _O_WRONLY && extraction::kOpenReadWrite == _O_RDWR &&
                  extraction::kOpenCreate == _O_CREAT,
              "open flags differ from the runtime's");

// One ExtractCabinet call, handed to every notification as the caller's
// value.
struct Extraction {
    wchar_t destination[kPathUnits] = {};  // full path, no trailing backslash
    size_t destinationLength = 0;
    bool writeFailed = false;
    // What the cabinet has made this extraction write so far, against the
    // caps in extraction_rules.h.
    std::uint32_t filesOpened = 0;
    std::uint64_t bytesWritten = 0;
    // The file being written: under a new name beside its final one until
    // its close notification moves it into place.
    wchar_t partPath[kPathUnits] = {};
    wchar_t finalPath[kPathUnits] = {};
};


// The write callback gets no caller's value: the one extraction in progress
// (the program has one thread, and FDICopy calls back synchronously).
Extraction* activeExtraction = nullptr;

HANDLE AsHandle(INT_PTR hf) { return reinterpret_cast<HANDLE>(hf); }

// UTF-8 to UTF-16, refusing what is not UTF-8. The round trip back to the
// same bytes guards against a system whose conversion drops bad bytes even
// when told not to: what is judged must be what was stored.
bool StrictUtf8ToWide(const char* bytes, wchar_t* wide, int units) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, wide, units) == 0) return false;
    char back[kPathBytes * 2];
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
    return n != 0 && std::strcmp(back, bytes) == 0;
}

FNALLOC(FdiAlloc) { return std::malloc(cb); }

FNFREE(FdiFree) { std::free(pv); }

// The library opens the cabinet through this, for reading.
FNOPEN(FdiOpen) {
    (void)pmode;
    wchar_t wideName[kPathUnits];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszFile, -1, wideName, kPathUnits) == 0) return -1;
    extraction::OpenMode open = extraction::OpenModeFor(oflag);
    DWORD access = (open.read ? GENERIC_READ : 0) | (open.write ? GENERIC_WRITE : 0);
    DWORD disposition = open.create ? CREATE_ALWAYS : OPEN_EXISTING;
    // INVALID_HANDLE_VALUE is the -1 the library takes as failure.
    return reinterpret_cast<INT_PTR>(CreateFileW(wideName, access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FNREAD(FdiRead) {
    DWORD done = 0;
    if (!ReadFile(AsHandle(hf), pv, cb, &done, nullptr)) return static_cast<UINT>(-1);
    return done;
}

// Some cabinet libraries go on after a failed write (a full disk) and report
// success; the failure is kept so that the extraction fails all the same.
FNWRITE(FdiWrite) {
    // Past the extraction's byte cap nothing more is written: a small
    // cabinet may expand to gigabytes.
    if (activeExtraction && !extraction::MayWrite(activeExtraction->bytesWritten, cb)) {
        activeExtraction->writeFailed = true;
        return static_cast<UINT>(-1);
    }
    DWORD done = 0;
    if (!WriteFile(AsHandle(hf), pv, cb, &done, nullptr) || done != cb) {
        if (activeExtraction) activeExtraction->writeFailed = true;
        return static_cast<UINT>(-1);
    }
    if (activeExtraction) activeExtraction->bytesWritten += done;
    return done;
}

FNCLOSE(FdiClose) { return CloseHandle(AsHandle(hf)) ? 0 : -1; }

// SEEK_SET/CUR/END have the values of FILE_BEGIN/CURRENT/END.
FNSEEK(FdiSeek) { return static_cast<__LONG32>(SetFilePointer(AsHandle(hf), dist, nullptr, seektype)); }

// The file for a stored name, created anew in the destination; -1 when
// the name is refused or the file cannot be made.
INT_PTR OpenForExtraction(Extraction& e, const char* storedName) {
    // The name is judged in the form that will be opened.
    wchar_t name[kPathUnits];
    if (!StrictUtf8ToWide(storedName, name, kPathUnits)) return -1;
    char16_t judged[kPathUnits];
    size_t units = 0;
    for (; name[units]; ++units) judged[units] = static_cast<char16_t>(name[units]);
    // Every file lands directly in the destination: a folder part would need
    // a folder the extraction must not make (and one already there may lead
    // anywhere). Nor may a stored file take the name of one the run holds
    // there, such as the cabinet being read.
    std::u16string_view judgedName(judged, units);
    if (!cabinet_name::IsSafeCabinetName(judgedName) || cabinet_name::IsRunOwnName(judgedName)) return -1;

    wchar_t joined[kPathUnits];
    int n = _snwprintf(joined, kPathUnits, L"%ls\\%ls", e.destination, name);
    // A cut path would name some other file.
    if (n < 0 || n >= kPathUnits) return -1;
    wchar_t full[kPathUnits];
    DWORD length = GetFullPathNameW(joined, kPathUnits, full, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(kPathUnits)) return -1;
    // Whatever the rule let through must still resolve directly inside the
    // destination.
    if (!cabinet_name::LandsDirectlyIn(std::wstring_view(full, length),
                                       std::wstring_view(e.destination, e.destinationLength))) {
        return -1;
    }

    // An entry of that name may be a link (or a hard link) to a file
    // elsewhere: opening or deleting it by name would reach that file (Wine
    // deletes a symbolic link's target). The data goes to a file created new
    // beside it (CREATE_NEW fails on any existing entry, a link included),
    // and the close notification renames it over the name, which replaces
    // the entry itself. A stored file of the part's name ends the extraction.
    std::wcscpy(e.partPath, full);
    e.partPath[length - 1] = cabinet_name::PartNameLastUnit(e.partPath[length - 1]);
    std::wcscpy(e.finalPath, full);
    HANDLE file = CreateFileW(e.partPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) e.partPath[0] = L'\0';  // not ours to remove
    return reinterpret_cast<INT_PTR>(file);
}

// Closes the written file and moves it onto its name; false when anything
// failed, the file having been removed again.
bool FinishFile(Extraction& e, HANDLE file) {
    bool ok = CloseHandle(file) != FALSE && !e.writeFailed && e.partPath[0] != L'\0' &&
              MoveFileExW(e.partPath, e.finalPath, MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!ok && e.partPath[0] != L'\0') DeleteFileW(e.partPath);
    e.partPath[0] = L'\0';
    return ok;
}

FNFDINOTIFY(FdiNotify) {
    switch (fdint) {
        case fdintCABINET_INFO:
        case fdintPARTIAL_FILE:
        case fdintENUMERATE:
            return 0;
        case fdintCOPY_FILE: {
            // A stored name is data from the network, and so are the number
            // of entries and the sizes they claim: past either cap the
            // extraction ends before the file is created.
            auto& e = *static_cast<Extraction*>(pfdin->pv);
            if (!extraction::MayOpenFile(e.filesOpened) ||
                !extraction::MayWrite(e.bytesWritten, static_cast<std::uint32_t>(pfdin->cb))) {
                return -1;
            }
            ++e.filesOpened;
            return OpenForExtraction(e, pfdin->psz1);
        }
        case fdintCLOSE_FILE_INFO:
            // Stored date, time and attributes are deliberately not applied.
            return FinishFile(*static_cast<Extraction*>(pfdin->pv), AsHandle(pfdin->hf)) ? TRUE : FALSE;
        case fdintNEXT_CABINET:
            // The download is one cabinet; a set cannot be completed.
            return -1;
        default:
            return -1;
    }
}

// The File Decompression Interface of the system's Cabinet.dll, bound by
// its ordinals 20, 22 and 23 rather than by name.
struct FdiApi {
    UniqueModule module;
    decltype(&::FDICreate) FDICreate = nullptr;
    decltype(&::FDICopy) FDICopy = nullptr;
    decltype(&::FDIDestroy) FDIDestroy = nullptr;

    bool Bind() {
        module.Reset(LoadSystemLibrary(L"cabinet.dll"));
        return module && BindExport(module.Get(), MAKEINTRESOURCEA(20), FDICreate) &&
               BindExport(module.Get(), MAKEINTRESOURCEA(22), FDICopy) &&
               BindExport(module.Get(), MAKEINTRESOURCEA(23), FDIDestroy);
    }
};

// An FDI context, destroyed through the bound FDIDestroy.
struct FdiTraits {
    decltype(&::FDIDestroy) destroy = nullptr;
    using Type = HFDI;
    static Type None() { return nullptr; }
    void Close(Type context) const { destroy(context); }
};
using UniqueFdi = UniqueAny<FdiTraits>;

// Makes the extraction the active one for the write callback while it runs.
class ActiveExtraction {
public:
    explicit ActiveExtraction(Extraction& e) { activeExtraction = &e; }
    ~ActiveExtraction() { activeExtraction = nullptr; }
    ActiveExtraction(const ActiveExtraction&) = delete;
    ActiveExtraction& operator=(const ActiveExtraction&) = delete;
};

}  // namespace

int ExtractCabinet(const wchar_t* cabinetFolder, const wchar_t* destinationFolder) {
    char cabinetPath[kPathBytes];
    char cabinetName[kPathBytes];
    char destinationBytes[kPathBytes];

    int n = WideCharToMultiByte(CP_UTF8, 0, cabinetFolder, -1, cabinetPath, kPathBytes, nullptr, nullptr);
    if (n == 0) return static_cast<int>(GetLastError());
    // n counts the terminating zero; the backslash needs one more byte.
    if (n + 1 > kPathBytes) return ERROR_BUFFER_OVERFLOW;
    cabinetPath[n - 1] = '\\';
    cabinetPath[n] = '\0';

    if (WideCharToMultiByte(CP_UTF8, 0, kCabinetName.text, -1, cabinetName, kPathBytes, nullptr, nullptr) == 0)
        return static_cast<int>(GetLastError());
    // The destination, too, must fit the library's 260-byte names.
    if (WideCharToMultiByte(CP_UTF8, 0, destinationFolder, -1, destinationBytes, kPathBytes, nullptr, nullptr) ==
        0)
        return static_cast<int>(GetLastError());

    // Names are placed and checked against the destination's full path.
    Extraction extraction;
    DWORD length = GetFullPathNameW(destinationFolder, kPathUnits, extraction.destination, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(kPathUnits)) return ERROR_INVALID_DATA;
    if (extraction.destination[length - 1] == L'\\') extraction.destination[--length] = L'\0';
    extraction.destinationLength = length;

    // The library outlives the context: the context is destroyed first.
    FdiApi fdi;
    if (!fdi.Bind()) return ERROR_INVALID_HANDLE;
    ERF error;
    std::memset(&error, 0, sizeof error);
    UniqueFdi context(FdiTraits{fdi.FDIDestroy}, fdi.FDICreate(FdiAlloc, FdiFree, FdiOpen, FdiRead, FdiWrite,
                                                                FdiClose, FdiSeek, cpuUNKNOWN, &error));
    if (!context) return ERROR_INVALID_HANDLE;

    BOOL copied;
    {
        ActiveExtraction active(extraction);
        copied = fdi.FDICopy(context.Get(), cabinetName, cabinetPath, 0, FdiNotify, nullptr, &extraction);
    }
    context.Reset();
    // An extraction abandoned while a file was open leaves no partial file
    // behind (the library has closed it).
    if (extraction.partPath[0] != L'\0') DeleteFileW(extraction.partPath);
    return copied && !extraction.writeFailed ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}
