// What one cabinet may make the extraction write, free of any platform
// call: the most files and the most bytes in all. The cabinet comes from the
// network, and a small one can expand to gigabytes or to more entries than
// any folder should hold. Also how a file the cabinet library asks for is
// opened. Pure functions; nothing is ever raised.
#pragma once

#include <cstdint>

namespace extraction {

// The update's cabinet holds the updater and a few checksum files, a few
// MiB in all. 1,000 files and 256 MiB are far above that and far below what
// would trouble the installation's volume (the bytes are the download cap's
// four times over, room for any compression the cabinet uses).
constexpr std::uint32_t kMaxFiles = 1000;
constexpr std::uint64_t kMaxTotalBytes = 256ull * 1024 * 1024;

// Whether one more file may be opened after `opened` files.
bool MayOpenFile(std::uint32_t opened);
// Whether `more` bytes may follow the `written` bytes of this extraction.
bool MayWrite(std::uint64_t written, std::uint64_t more);

// The cabinet library's own open flags (the C runtime's values, fixed by
// the library's interface); every other bit is ignored.
constexpr int kOpenWriteOnly = 0x1;
constexpr int kOpenReadWrite = 0x2;
constexpr int kOpenCreate = 0x100;

// What an open with those flags asks of the file: read-write wins over
// write-only, neither reads only; with kOpenCreate the file is made anew
// (an existing one truncated), without it the file must exist.
struct OpenMode {
    bool read = true;
    bool write = false;
    bool create = false;
};
OpenMode OpenModeFor(int openFlags);

}  // namespace extraction
