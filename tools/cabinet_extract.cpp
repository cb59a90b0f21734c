// Test driver for cabinet extraction: runs ExtractCabinet once per pair of
// arguments (the folder holding the update cabinet, the destination folder)
// and prints one line per pair, so that one Wine start serves a whole table.
//
//   cabinet_extract CABINET_FOLDER DESTINATION [CABINET_FOLDER DESTINATION]...
//   cabinet_extract --names
//
// Output lines: "RESULT index code". With --names, what scripts/make-update-cab
// packs, as this build states it, one "key value" line each: "updater
// QuarnEmUpdate.exe", "checksum-extension .sum", "cabinet 20150209.cab",
// "target-version 10.2.2218" and "target-packed 0x0A0208AA" (the version the
// run accepts, and its packed form).
#include "update/cabinet.h"
#include "update/update_names_rules.h"
#include "update/version_rules.h"

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--names") == 0) {
        std::printf("updater %s\n", update_names::kUpdater.text);
        std::printf("checksum-extension %s\n", update_names::kChecksumExtension.text);
        std::printf("cabinet %s\n", update_names::kCabinet.text);
        std::printf("target-version %u.%u.%u\n", unsigned{version::kTargetMajor}, unsigned{version::kTargetMinor},
                    unsigned{version::kTargetBuild});
        std::printf("target-packed 0x%08X\n", static_cast<unsigned>(version::kTargetPacked));
        return 0;
    }
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: cabinet_extract CABINET_FOLDER DESTINATION... | --names\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        int result = ExtractCabinet(argv[i], argv[i + 1]);
        std::printf("RESULT %d %d\n", (i - 1) / 2, result);
        std::fflush(stdout);
    }
    return 0;
}
