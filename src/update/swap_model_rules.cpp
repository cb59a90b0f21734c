// A model of the swap and the reboot; see swap_model_rules.h.
#include "update/swap_model_rules.h"

#include "download/text_rules.h"
#include "update/update_names_rules.h"

#include <utility>

namespace swap_model {

namespace {

// The Win32 long-path prefix; Key and NtForm strip it so that "\\?\C:\x" and "C:\x" name the same
// file.
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
// The prefix the system writes before each path it stores in a pending list; CarryOut strips it
// again before acting.
constexpr std::wstring_view kNtPrefix = L"\\??\\";

// A name of the update's files, beside a separator.
template <std::size_t N>
std::wstring In(const update_names::Name<char, N>& name) {
    // A leading separator lets each file path be built as the folder plus In(name).
    return L"\\" + std::wstring(update_names::Widen<wchar_t>(name).view());
}

using text::StartsWith;

// The next zero-terminated string at `at`; `complete` is false when the end
// of the data cut it.
std::wstring_view NextString(std::wstring_view data, std::size_t& at, bool& complete) {
    // Example: data "a\0b" from at 0 gives "a", complete, at 2; the next call gives "b", not
    // complete, at 3, the end.
    std::size_t end = data.find(L'\0', at);
    complete = end != std::wstring_view::npos;
    if (!complete) end = data.size();
    std::wstring_view text = data.substr(at, end - at);
    at = complete ? end + 1 : end;
    return text;
}

}  // namespace

Machine::Machine(FolderStyle style, SourceForm form, int listWritten) : form_(form), listWritten_(listWritten) {
    switch (style) {
        case FolderStyle::kDrive: installation_ = L"C:\\Quarn"; break;
        case FolderStyle::kUnc: installation_ = L"\\\\srv\\share\\Quarn"; break;
        case FolderStyle::kLongPrefix: installation_ = L"\\\\?\\C:\\Quarn"; break;
    }
    using namespace update_names;
    // Every path of the run hangs off installation_, so the three folder styles exercise the same
    // swap under different spellings.
    installed_ = installation_ + In(kUpdater);
    installedSum_ = installation_ + In(kChecksum);
    old_ = installation_ + In(kPreviousUpdater);
    aside_ = installation_ + In(kUpdaterAside);
    work_ = installation_ + In(kWorkFolder);
    workNew_ = work_ + In(kUpdater);
    workSum_ = work_ + L"\\2100" + std::wstring(Widen<wchar_t>(kChecksumExtension).view());
    workCopy_ = work_ + In(kPreviousUpdater);
    cabinet_ = work_ + In(kCabinet);
    // The machine starts with the previous updater and its checksum file installed, the state the
    // version gate in PlayRun expects.
    Put(installed_, Content::kPrevious);
    Put(installedSum_, Content::kPreviousSum);
}

std::wstring Machine::Beside(std::wstring_view name) const {
    return installation_ + L"\\" + std::wstring(name);
}

// One spelling per file: no "\\?\" (a UNC path behind it as "\\"), lower
// case.
std::wstring Machine::Key(std::wstring_view path) {
    // Example: "\\?\UNC\srv\share\X" becomes "\\srv\share\x" and "\\?\C:\X" becomes "c:\x"; only
    // ASCII letters are lowered.
    std::wstring key;
    if (StartsWith(path, kLongPrefix)) {
        path.remove_prefix(kLongPrefix.size());
        if (StartsWith(path, L"UNC\\")) {
            key = L"\\\\";
            path.remove_prefix(4);
        }
    }
    key.append(path);
    for (wchar_t& c : key) c = text::AsciiLower(c);
    return key;
}

// The path as the system stores it in the pending lists: "\??\C:\...", and
// "\??\UNC\server\share\..." for a UNC path.
std::wstring Machine::NtForm(std::wstring_view path) const {
    if (StartsWith(path, kLongPrefix)) return std::wstring(kNtPrefix) + std::wstring(path.substr(kLongPrefix.size()));
    if (StartsWith(path, L"\\\\")) return std::wstring(kNtPrefix) + L"UNC\\" + std::wstring(path.substr(2));
    return std::wstring(kNtPrefix) + std::wstring(path);
}

const File* Machine::Find(std::wstring_view path) const {
    auto found = files_.find(Key(path));
    return found == files_.end() ? nullptr : &found->second;
}

void Machine::Put(std::wstring_view path, Content content, bool durable) {
    files_[Key(path)] = File{content, durable};
}

bool Machine::Delete(std::wstring_view path) {
    std::wstring key = Key(path);
    // A running image cannot be deleted, only renamed, as on the system.
    if (key == running_) return false;
    return files_.erase(key) == 1;
}

bool Machine::Rename(std::wstring_view from, std::wstring_view to, bool replace) {
    std::wstring source = Key(from);
    std::wstring target = Key(to);
    auto found = files_.find(source);
    if (found == files_.end()) return false;
    // Renaming a file onto its own spelling, in any case, succeeds without changing anything.
    if (source == target) return true;
    std::wstring inside = Key(work_) + L"\\";
    // With workElsewhere_ set, a rename that crosses the work folder's boundary fails, as a rename
    // between two volumes would.
    if (workElsewhere_ && StartsWith(source, inside) != StartsWith(target, inside)) return false;
    // An existing target blocks the rename unless replace is asked, and a running target always
    // blocks it.
    if (files_.count(target) && (!replace || target == running_)) return false;
    files_[target] = found->second;
    files_.erase(source);
    // The running image follows its file to the new name, so a later Delete of that name still
    // fails.
    if (running_ == source) running_ = target;
    return true;
}

bool Machine::HasFolder(std::wstring_view path) const { return folders_.count(Key(path)) == 1; }

void Machine::MakeFolder(std::wstring_view path) { folders_.insert(Key(path)); }

bool Machine::FolderEmpty(std::wstring_view path) const {
    std::wstring inside = Key(path) + L"\\";
    // files_ is ordered by key, so the first key at or after "<folder>\" tells whether any file
    // lies below the folder.
    auto next = files_.lower_bound(inside);
    return next == files_.end() || !StartsWith(next->first, inside);
}

bool Machine::RemoveFolder(std::wstring_view path) {
    if (!HasFolder(path) || !FolderEmpty(path)) return false;
    folders_.erase(Key(path));
    return true;
}

std::set<std::wstring> Machine::FilesIn(std::wstring_view folder) const {
    std::wstring inside = Key(folder) + L"\\";
    std::set<std::wstring> found;
    for (auto at = files_.lower_bound(inside); at != files_.end() && StartsWith(at->first, inside); ++at) {
        found.insert(at->first);
    }
    return found;
}

void Machine::Run(std::wstring_view path) { running_ = Key(path); }

bool Machine::IsRunning(std::wstring_view path) const { return !running_.empty() && Key(path) == running_; }

void Machine::AppendStored(int list, std::wstring_view pairs) {
    std::wstring& stored = lists_[list];
    // The closing zero of the list goes, the pairs and a new one follow.
    if (!stored.empty() && stored.back() == L'\0') stored.pop_back();
    stored.append(pairs);
    stored.push_back(L'\0');
}

void Machine::SetStored(int list, std::wstring text) {
    lists_[list] = std::move(text);
    // A value set this way counts as already on the disk, so a PowerCut does not take it back.
    durableLists_[list] = lists_[list];
}

void Machine::RegisterAtReboot(std::wstring_view source, std::wstring_view target) {
    std::wstring pair;
    // The "*1" or "*2" form puts a marker before the source; CarryOut skips it.
    if (form_ == SourceForm::kStar1) pair = L"*1";
    if (form_ == SourceForm::kStar2) pair = L"*2";
    pair += NtForm(source);
    pair.push_back(L'\0');
    // An empty target stays an empty string, which CarryOut reads as a deletion.
    if (!target.empty()) pair += NtForm(target);
    pair.push_back(L'\0');
    AppendStored(listWritten_, pair);
}

void Machine::FlushLists() {
    durableLists_[0] = lists_[0];
    durableLists_[1] = lists_[1];
}

// Files not yet flushed come back torn, and torn counts as durable, so a second cut leaves them
// alone; the pending lists fall back to their last flushed state, and nothing runs after the cut.
void Machine::PowerCut() {
    for (auto& [path, file] : files_) {
        if (!file.durable) file = File{Content::kTorn, true};
    }
    lists_[0] = durableLists_[0];
    lists_[1] = durableLists_[1];
    running_.clear();
}

// Pairs in order: a source ("\??\" path, perhaps behind "*<digit>"), then a
// target: empty for a deletion, "!" first for a rename that replaces. An
// empty source ends the list; so does a source without its target.
void Machine::CarryOut(std::wstring_view list) {
    std::size_t at = 0;
    while (at < list.size()) {
        bool complete = false;
        std::wstring_view source = NextString(list, at, complete);
        // A source at the very end has no target to follow it and ends the list, like an empty
        // source.
        if (source.empty() || !complete || at >= list.size()) break;
        std::wstring_view target = NextString(list, at, complete);
        if (!complete) break;
        if (source.size() >= 2 && source[0] == L'*' && source[1] >= L'0' && source[1] <= L'9') {
            source.remove_prefix(2);
        }
        bool replace = !target.empty() && target[0] == L'!';
        if (replace) target.remove_prefix(1);
        auto dos = [](std::wstring_view nt) {
            if (!StartsWith(nt, kNtPrefix)) return std::wstring(nt);
            nt.remove_prefix(kNtPrefix.size());
            if (StartsWith(nt, L"UNC\\")) return L"\\\\" + std::wstring(nt.substr(4));
            return std::wstring(nt);
        };
        std::wstring from = dos(source);
        bool done = false;
        if (target.empty()) {
            // A deletion entry removes a folder only when the folder is empty, otherwise it
            // deletes a file; each entry that cannot be carried out only adds to failures, and the
            // list goes on.
            done = HasFolder(from) ? RemoveFolder(from) : Delete(from);
        } else {
            done = Rename(from, dos(target), replace);
        }
        if (!done) ++failures;
    }
}

void Machine::Boot() {
    running_.clear();
    for (int list : {kFirstList, kSecondList}) {
        // Each list is taken out and emptied before it is carried out, in order, first list then
        // second; FlushLists then makes the emptied lists durable, so a later cut does not replay
        // them.
        std::wstring stored = std::move(lists_[list]);
        lists_[list].clear();
        CarryOut(stored);
    }
    FlushLists();
}

namespace {

swap::StepResult Apply(Machine& m, const Faults& faults, swap::Step step) {
    using swap::Step;
    using swap::StepResult;
    // An injected fault fails the step before it has any effect on the machine.
    if (faults.Fails(step)) return StepResult::kFailed;
    auto result = [](bool done) { return done ? StepResult::kDone : StepResult::kFailed; };
    switch (step) {
        case Step::kFlushNew:
        case Step::kFlushChecksum: {
            const std::wstring& path = step == Step::kFlushNew ? m.WorkNew() : m.WorkSum();
            const File* file = m.Find(path);
            if (file) m.Put(path, file->content, true);
            // A missing checksum file is not a failure, as in the real swap; a missing new updater
            // is.
            return result(file || step == Step::kFlushChecksum);
        }
        case Step::kCopyPrevious: {
            const File* installed = m.Find(m.Installed());
            if (installed) m.Put(m.WorkCopy(), installed->content, true);
            return result(installed != nullptr);
        }
        case Step::kReplaceInstalled:
            // A running installed updater answers kInUse, standing for the access denied that the
            // real replacing rename gets.
            if (m.IsRunning(m.Installed())) return StepResult::kInUse;
            return result(m.Rename(m.WorkNew(), m.Installed(), true));
        case Step::kRegisterNet:
            // Four entries: the set-aside updater back to its name and then its deletion, then the
            // same for the work folder copy; at the boot the first rename that finds its source
            // and a free name wins.
            m.RegisterAtReboot(m.Aside(), m.Installed());
            m.RegisterAtReboot(m.Aside(), L"");
            m.RegisterAtReboot(m.WorkCopy(), m.Installed());
            m.RegisterAtReboot(m.WorkCopy(), L"");
            return StepResult::kDone;
        case Step::kFlushNet:
            m.FlushLists();
            return StepResult::kDone;
        case Step::kRenameInstalledAway:
            return result(m.Rename(m.Installed(), m.Aside(), true));
        case Step::kRenameNewIn:
            return result(m.Rename(m.WorkNew(), m.Installed(), true));
        case Step::kRestoreRenamed:
            return result(m.Rename(m.Aside(), m.Installed(), false));
        case Step::kRestoreCopy: {
            const File* copy = m.Find(m.WorkCopy());
            // The copy is restored only onto a free name, since restoring a copy must not replace
            // anything.
            if (!copy || m.Exists(m.Installed())) return StepResult::kFailed;
            m.Put(m.Installed(), copy->content, true);
            // A still running can only be renamed; as .old it goes at the
            // boot and no entry of the net finds it.
            if (!m.Delete(m.Aside()) && m.Rename(m.Aside(), m.Old(), true)) m.RegisterAtReboot(m.Old(), L"");
            return StepResult::kDone;
        }
        case Step::kAsideToOld:
            return result(m.Rename(m.Aside(), m.Old(), true));
        case Step::kPreviousToOld:
            return result(m.Rename(m.WorkCopy(), m.Old(), true));
        case Step::kRegisterOldDeletion:
            m.RegisterAtReboot(m.Old(), L"");
            return StepResult::kDone;
        case Step::kChecksumIn:
            // With no checksum file in the work folder, the installed one stays as it is and the
            // step still counts as done.
            if (m.Exists(m.WorkSum())) return result(m.Rename(m.WorkSum(), m.InstalledSum(), true));
            return StepResult::kDone;
        case Step::kDone:
        case Step::kAbandoned:
        case Step::kKeepCopy:
            break;
    }
    return StepResult::kFailed;
}

}  // namespace

RunEnd PlayRun(Machine& m, const Faults& faults, std::size_t crashAfter, Crash crash) {
    RunEnd run;
    // The version gate: the previous and the new updater both qualify.
    const File* installed = m.Find(m.Installed());
    if (!installed || (installed->content != Content::kPrevious && installed->content != Content::kNew)) {
        return run;
    }
    run.started = true;
    auto crashesNow = [&] {
        // crashAfter counts the points passed before the crash: 0 crashes before anything is done,
        // and 2 crashes after the work folder has been made and registered for deletion, before
        // any file is put into it.
        if (run.actions < crashAfter) {
            ++run.actions;
            return false;
        }
        run.crashed = true;
        if (crash == Crash::kPowerCut) m.PowerCut();
        return true;
    };

    if (crashesNow()) return run;
    // A left-over work folder is emptied and made anew.
    if (m.HasFolder(m.WorkFolder())) {
        // The old work folder's files are deleted, then the folder itself, then a new one is made.
        for (const std::wstring& file : m.FilesIn(m.WorkFolder())) m.Delete(file);
        m.RemoveFolder(m.WorkFolder());
    }
    m.MakeFolder(m.WorkFolder());
    if (crashesNow()) return run;
    m.RegisterAtReboot(m.WorkFolder(), L"");
    if (crashesNow()) return run;
    // The downloaded files are put unflushed, so a power cut before the flush steps tears them.
    m.Put(m.Cabinet(), Content::kCabinet, false);
    m.Put(m.WorkNew(), Content::kNew, false);
    m.Put(m.WorkSum(), Content::kNewSum, false);

    swap::Step step = swap::kFirstStep;
    while (!swap::IsEnd(step)) {
        // run.end is set before each crash check, so after a crash it names the step that was
        // about to run.
        run.end = step;
        if (crashesNow()) return run;
        step = swap::NextStep(step, Apply(m, faults, step));
    }
    run.end = step;
    if (crashesNow()) return run;
    for (const std::wstring& file : m.FilesIn(m.WorkFolder())) {
        // Find gives the same entry only for the same key, so this spares exactly the copy of the
        // previous updater when the swap ended in kKeepCopy.
        if (step == swap::Step::kKeepCopy && m.Find(m.WorkCopy()) == m.Find(file)) continue;
        m.Delete(file);
    }
    m.RemoveFolder(m.WorkFolder());
    return run;
}

}  // namespace swap_model
