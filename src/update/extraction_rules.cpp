// The caps of one extraction; see extraction_rules.h.
#include "update/extraction_rules.h"

namespace extraction {

bool MayOpenFile(std::uint32_t opened) { return opened < kMaxFiles; }

bool MayWrite(std::uint64_t written, std::uint64_t more) {
    // written never passes the cap, so the difference does not wrap.
    return written <= kMaxTotalBytes && more <= kMaxTotalBytes - written;
}

}  // namespace extraction
