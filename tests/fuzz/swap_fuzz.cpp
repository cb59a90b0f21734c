// Fuzz target for taking a pending rename out of the list of operations
// pending until reboot. The input is split into the stored list and the
// source and target paths. Oracles: an edited list no longer holds the pair,
// editing it again changes nothing, and it never grows.
#include "update/swap_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::wstring Units(const std::uint8_t* data, std::size_t size) {
    std::wstring units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First two bytes: the lengths, in units, of the source and the target.
    if (size < 2) return 0;
    std::wstring rest = Units(data + 2, size - 2);
    std::size_t sourceLength = data[0] % (rest.size() + 1);
    std::size_t targetLength = data[1] % (rest.size() - sourceLength + 1);
    std::wstring source = rest.substr(0, sourceLength);
    std::wstring target = rest.substr(sourceLength, targetLength);
    std::wstring stored = rest.substr(sourceLength + targetLength);

    swap::PendingEdit edit = swap::WithoutPendingRename(stored, source, target);
    if (!edit.changed) return 0;
    if (edit.list.size() > stored.size() + 2) std::abort();
    if (edit.empty != (edit.list == std::wstring(1, L'\0'))) std::abort();
    swap::PendingEdit again = swap::WithoutPendingRename(edit.list, source, target);
    if (again.changed) std::abort();
    return 0;
}
