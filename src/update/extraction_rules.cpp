// The caps of one extraction and the library's opens; see extraction_rules.h.
#include "update/extraction_rules.h"

namespace extraction {

bool MayOpenFile(std::uint32_t opened) { return opened < kMaxFiles; }

bool MayWrite(std::uint64_t written, std::uint64_t more) {
    // written never passes the cap, so the difference does not wrap.
    return written <= kMaxTotalBytes && more <= kMaxTotalBytes - written;
}

OpenMode OpenModeFor(int openFlags) {
    OpenMode mode;
    if (openFlags & kOpenReadWrite) {
        mode.write = true;
    } else if (openFlags & kOpenWriteOnly) {
        mode.read = false;
        mode.write = true;
    }
    mode.create = (openFlags & kOpenCreate) != 0;
    return mode;
}

}  // namespace extraction
