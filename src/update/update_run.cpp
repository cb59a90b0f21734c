// The repair procedure: system and processor gate, installation folder from
// the registry, version gate, work folder, product settings, download,
// extraction, verification and the swap of the updater, then clean-up.
// Every failed step goes silently to the clean-up; the exit code is always
// 995.
#include "update/update_run.h"

#include "download/context.h"
#include "download/driver.h"
#include "download/unique_handle.h"
#include "update/cabinet.h"
#include "update/probes.h"
#include "update/proxy_settings.h"
#include "update/run_paths.h"
#include "update/swap.h"
#include "update/version_rules.h"
#include "update/work_folder.h"

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\QUARN Software\\Quarn";
constexpr DWORD kRegistryDataBytes = 518;

bool ReadInstallFolder(wchar_t* folder) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    // 518 bytes of a 520-byte zero-filled buffer: the text always ends in a
    // zero, whatever type the value has.
    DWORD bytes = kRegistryDataBytes;
    return RegQueryValueExW(key.Get(), L"ProgramFolder", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(folder), &bytes) == ERROR_SUCCESS;
}

bool SystemSupported() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    return version::IsSupportedWindows(version.dwMajorVersion, version.dwMinorVersion,
                                       version.wServicePackMajor);
}

}  // namespace

int RunUpdate() noexcept {
    RunPaths p;
    HeldFolder workFolder;
    SwapOutcome swapped;
    // Nothing but the return of 995 ends the run: whatever a step raises
    // (std::bad_alloc from a string of the settings or the driver, above
    // all) ends the steps, and the clean-up still runs.
    try {
        [&] {
            if (!SystemSupported()) return;
            if (!IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) return;
            if (!ReadInstallFolder(p.installation)) return;
            if (!CanonicaliseInstallFolder(p.installation)) return;

            if (!JoinPath(p.installedUpdater, p.installation, wide_names::kUpdater.text)) return;
            DWORD installedVersion = GetPackedFileVersion(p.installedUpdater);
            if (!version::IsRepairable(installedVersion)) return;

            OwnersOnly owners;
            if (!owners.Build()) return;
            if (!JoinPath(p.workFolder, p.installation, wide_names::kWorkFolder.text)) return;
            // A work folder that is a link (left by anyone who can write the
            // installation folder) would have the clean-up delete, and the
            // extraction write, wherever it points, with administrator rights.
            if (CreateWorkFolder(p.workFolder, p.installation, owners.Get()) != WorkFolderState::kCreated) {
                p.workFolder[0] = L'\0';
                return;
            }
            workFolder = OpenWorkFolder(p.workFolder);
            if (!workFolder.handle) {
                p.workFolder[0] = L'\0';
                return;
            }
            MoveFileExW(p.workFolder, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);

            installFolder = p.installation;
            if (LoadProxySettings() != 0) return;

            if (!JoinPath(p.cabinet, p.workFolder, wide_names::kCabinet.text)) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            if (DownloadFile(downloadContext, p.cabinet) != 0 || downloadContext.status != 200) return;

            if (!StillHeld(p.workFolder, workFolder)) return;
            if (ExtractCabinet(p.workFolder, p.workFolder) != 0) return;

            if (!JoinPath(p.newUpdater, p.workFolder, wide_names::kUpdater.text)) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            if (!IsAcceptedUpdater(p.newUpdater)) return;

            // The verified updater's identity tells afterwards whether the
            // swap put it in place, whichever way the swap went.
            FileIdentity verified = IdentityAt(p.newUpdater);
            InstalledAccess access;
            if (!verified.known || !access.Read(p.installedUpdater)) return;
            if (!StillHeld(p.workFolder, workFolder)) return;
            swapped = SwapUpdater(p, installedVersion);
            if (IdentityAt(p.installedUpdater) == verified) GiveInstalledAccess(p, access);
        }();
    } catch (...) {
    }
    RemoveWorkFolder(p.workFolder, workFolder, swapped.keepPreviousCopy ? wide_names::kPreviousUpdater.text : nullptr);
    return kExitCode;
}
