// The paths of one update run, each in a fixed buffer of MAX_PATH units, and
// how they are formed: the installation folder as the system would store it,
// joined with the update's file names (update_names_rules.h) in the form the
// wide calls take. A path that does not fit is never used cut.
#pragma once

#include "update/update_names_rules.h"

#include <windows.h>

constexpr int kPathUnits = MAX_PATH;

// The update's file names as wide text.
namespace wide_names {
inline constexpr auto kUpdater = update_names::Widen<wchar_t>(update_names::kUpdater);
inline constexpr auto kPreviousUpdater = update_names::Widen<wchar_t>(update_names::kPreviousUpdater);
inline constexpr auto kChecksum = update_names::Widen<wchar_t>(update_names::kChecksum);
inline constexpr auto kChecksumExtension = update_names::Widen<wchar_t>(update_names::kChecksumExtension);
inline constexpr auto kCabinet = update_names::Widen<wchar_t>(update_names::kCabinet);
inline constexpr auto kWorkFolder = update_names::Widen<wchar_t>(update_names::kWorkFolder);
inline constexpr auto kUpdaterAside = update_names::Widen<wchar_t>(update_names::kUpdaterAside);
}  // namespace wide_names

// Wide printf into a 260-unit buffer; -1 when it fails or does not fit.
int FormatPath(wchar_t* buffer, const wchar_t* format, ...);
// "<folder>\<name>" into a 260-unit buffer; false when it does not fit.
bool JoinPath(wchar_t* buffer, const wchar_t* folder, const wchar_t* name);

// Paths of one run, each in a buffer of kPathUnits units.
struct RunPaths {
    wchar_t installation[kPathUnits] = {};
    wchar_t installedUpdater[kPathUnits] = {};
    wchar_t workFolder[kPathUnits] = {};
    wchar_t cabinet[kPathUnits] = {};
    wchar_t newUpdater[kPathUnits] = {};
    wchar_t previousUpdater[kPathUnits] = {};
    wchar_t checksumSource[kPathUnits] = {};
    wchar_t checksumTarget[kPathUnits] = {};
    // The installed updater's bytes, copied into the work folder before the
    // swap changes anything.
    wchar_t previousCopy[kPathUnits] = {};
    // Where a running updater goes while the new one takes its name.
    wchar_t previousAside[kPathUnits] = {};
};

// Turns the installation folder's text into the full path the system itself
// would store, without a trailing separator, so that the paths formatted
// from it name each file one way only. False when the text names no folder.
bool CanonicaliseInstallFolder(wchar_t* folder);
