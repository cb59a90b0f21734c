// What one cabinet may make the extraction write, free of any platform
// call: the most files and the most bytes in all. The cabinet comes from the
// network, and a small one can expand to gigabytes or to more entries than
// any folder should hold. Pure functions; nothing is ever raised.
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

}  // namespace extraction
