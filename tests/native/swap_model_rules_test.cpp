// The swap of the updater against crashes and power cuts between any two of
// its steps, a second crash in the run that follows, and the boot that
// carries out the pending lists; and what the entries it leaves in those
// lists do at a later boot. Plays the model of swap_model_rules, which
// follows the program's own table of steps.
#include "update/swap_model_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using swap::Step;
using swap_model::Content;
using swap_model::Crash;
using swap_model::Faults;
using swap_model::FolderStyle;
using swap_model::Machine;
using swap_model::PlayRun;
using swap_model::SourceForm;

constexpr std::uint32_t Bit(Step step) { return 1u << static_cast<unsigned>(step); }

// Steps that can fail on a real machine after the installation is touched,
// each alone and together.
const Step kFallible[] = {Step::kReplaceInstalled, Step::kFlushNet, Step::kRenameInstalledAway,
                          Step::kRenameNewIn, Step::kRestoreRenamed, Step::kRestoreCopy};

std::vector<Faults> Subsets(const std::vector<Step>& steps) {
    std::vector<Faults> all;
    for (std::uint32_t pick = 0; pick < (1u << steps.size()); ++pick) {
        Faults faults;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (pick >> i & 1u) faults.failing |= Bit(steps[i]);
        }
        all.push_back(faults);
    }
    return all;
}

std::vector<Faults> AllFaults() { return Subsets({std::begin(kFallible), std::end(kFallible)}); }

// A machine condition the run meets: the updater running or not, the work
// folder on the installation's volume or not, steps that fail.
struct Condition {
    bool running;
    bool workElsewhere;
    Faults faults;
};

std::vector<Condition> AllConditions() {
    std::vector<Condition> all;
    for (bool running : {false, true}) {
        for (const Faults& faults : AllFaults()) all.push_back({running, false, faults});
        // Renames out of the work folder fail already; the ways back may too.
        for (const Faults& faults : Subsets({Step::kFlushNet, Step::kRestoreRenamed, Step::kRestoreCopy})) {
            all.push_back({running, true, faults});
        }
    }
    return all;
}

struct Variant {
    FolderStyle style;
    SourceForm form;
    int list;
    const char* name;
};

const Variant kVariants[] = {
    {FolderStyle::kDrive, SourceForm::kPlain, Machine::kFirstList, "drive, \\??\\"},
    {FolderStyle::kDrive, SourceForm::kStar1, Machine::kFirstList, "drive, *1"},
    {FolderStyle::kUnc, SourceForm::kStar2, Machine::kSecondList, "UNC, *2, second list"},
    {FolderStyle::kLongPrefix, SourceForm::kStar1, Machine::kSecondList, "\\\\?\\, *1, second list"},
    {FolderStyle::kUnc, SourceForm::kPlain, Machine::kFirstList, "UNC, \\??\\"},
};

Machine Fresh(const Variant& v, bool running, bool workElsewhere = false) {
    Machine m(v.style, v.form, v.list);
    if (running) m.Run(m.Installed());
    m.PutWorkFolderElsewhere(workElsewhere);
    return m;
}

Machine Fresh(const Variant& v, const Condition& c) { return Fresh(v, c.running, c.workElsewhere); }

std::string Describe(const Variant& v, const Condition& c) {
    return std::string(v.name) + ", running " + std::to_string(c.running) + ", work folder elsewhere " +
           std::to_string(c.workElsewhere) + ", failing " + std::to_string(c.faults.failing);
}

// Whatever happened, the installation holds an intact updater, and never
// the previous one beside the new checksum.
::testing::AssertionResult UpdaterIntact(const Machine& m) {
    const swap_model::File* installed = m.Find(m.Installed());
    const swap_model::File* sum = m.Find(m.InstalledSum());
    if (!installed) return ::testing::AssertionFailure() << "no updater";
    if (installed->content != Content::kPrevious && installed->content != Content::kNew) {
        return ::testing::AssertionFailure() << "updater holds " << static_cast<int>(installed->content);
    }
    if (!sum || (sum->content != Content::kPreviousSum && sum->content != Content::kNewSum)) {
        return ::testing::AssertionFailure() << "checksum file lost or torn";
    }
    if (installed->content == Content::kPrevious && sum->content == Content::kNewSum) {
        return ::testing::AssertionFailure() << "previous updater beside the new checksum";
    }
    return ::testing::AssertionSuccess();
}

// After a boot, a run without faults repairs, and the boot after it leaves
// the new updater with its checksum and nothing else of ours.
::testing::AssertionResult LaterRunRepairs(Machine m) {
    m.PutWorkFolderElsewhere(false);
    if (!m.Stored(0).empty() || !m.Stored(1).empty()) return ::testing::AssertionFailure() << "list left";
    swap_model::RunEnd run = PlayRun(m, Faults{});
    if (run.end != Step::kDone) return ::testing::AssertionFailure() << "later run ends " << int(run.end);
    for (int boots = 0; boots < 2; ++boots) {
        if (m.Find(m.Installed())->content != Content::kNew || !m.Exists(m.InstalledSum()) ||
            m.Find(m.InstalledSum())->content != Content::kNewSum) {
            return ::testing::AssertionFailure() << "not repaired, boot " << boots;
        }
        m.Boot();
    }
    if (m.Exists(m.Old()) || m.HasFolder(m.WorkFolder()) || m.Exists(m.WorkCopy())) {
        return ::testing::AssertionFailure() << "files of the run left after the boot";
    }
    return ::testing::AssertionSuccess();
}

std::size_t ActionsOf(const Variant& v, const Condition& c) {
    Machine m = Fresh(v, c);
    return PlayRun(m, c.faults).actions;
}

// Every path through the table ends, whatever each step answers.
TEST(SwapModel, EveryPathOfTheTableEnds) {
    std::vector<std::pair<Step, int>> open = {{swap::kFirstStep, 0}};
    std::size_t ends = 0;
    while (!open.empty()) {
        auto [step, depth] = open.back();
        open.pop_back();
        ASSERT_LT(depth, 20) << "a loop through step " << int(step);
        if (swap::IsEnd(step)) {
            ++ends;
            continue;
        }
        for (auto result : {swap::StepResult::kDone, swap::StepResult::kInUse, swap::StepResult::kFailed}) {
            Step next = swap::NextStep(step, result);
            ASSERT_NE(next, step) << "step " << int(step) << " has no row";
            open.emplace_back(next, depth + 1);
        }
    }
    EXPECT_GT(ends, 0u);
}

// A run that ends: repaired, or as before with nothing kept, or (all ways
// back failing) the copy kept for the net.
TEST(SwapModel, RunsEndAsExpected) {
    struct Row {
        bool running;
        std::uint32_t failing;
        Step end;
        Content installed;
    };
    const Row rows[] = {
        {false, 0, Step::kDone, Content::kNew},
        {true, 0, Step::kDone, Content::kNew},
        {false, Bit(Step::kReplaceInstalled), Step::kAbandoned, Content::kPrevious},
        {true, Bit(Step::kFlushNet), Step::kAbandoned, Content::kPrevious},
        {true, Bit(Step::kRenameNewIn), Step::kAbandoned, Content::kPrevious},
        {true, Bit(Step::kRenameNewIn) | Bit(Step::kRestoreRenamed), Step::kAbandoned, Content::kPrevious},
    };
    for (const Variant& v : kVariants) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(v.name) + ", running " + std::to_string(row.running) + ", failing " +
                         std::to_string(row.failing));
            Machine m = Fresh(v, row.running);
            EXPECT_EQ(PlayRun(m, Faults{row.failing}).end, row.end);
            EXPECT_EQ(m.Find(m.Installed())->content, row.installed);
            EXPECT_FALSE(m.HasFolder(m.WorkFolder()));
            EXPECT_TRUE(UpdaterIntact(m));
        }
    }
    // Every way back fails: no updater until the boot brings the copy back.
    Machine m = Fresh(kVariants[0], true);
    Faults all{Bit(Step::kRenameNewIn) | Bit(Step::kRestoreRenamed) | Bit(Step::kRestoreCopy)};
    EXPECT_EQ(PlayRun(m, all).end, Step::kKeepCopy);
    EXPECT_FALSE(m.Exists(m.Installed()));
    m.Boot();
    EXPECT_TRUE(UpdaterIntact(m));
    EXPECT_EQ(m.Find(m.Installed())->content, Content::kPrevious);
}

// A crash or a power cut after every action of a run, each followed by a
// second run that crashes after every action too (or no second run), then a
// boot: the updater is intact, and a later run repairs.
TEST(SwapModel, CrashAfterEveryStepThenBootThenLaterRun) {
    std::size_t paths = 0;
    for (const Variant& v : kVariants) {
        for (const Condition& c : AllConditions()) {
            std::size_t total = ActionsOf(v, c);
            for (std::size_t first = 0; first <= total; ++first) {
                for (Crash crash : {Crash::kKill, Crash::kPowerCut}) {
                    Machine crashed = Fresh(v, c);
                    PlayRun(crashed, c.faults, first, crash);
                    // The run after it, on the same machine before any boot.
                    // (Every second crash for two spellings of the paths; the
                    // others differ only in how the boot reads them.)
                    std::vector<std::pair<std::size_t, Crash>> seconds = {{SIZE_MAX, Crash::kKill}};
                    bool everySecond = &v == &kVariants[0] || &v == &kVariants[2];
                    for (std::size_t second = 0; everySecond && second <= total; ++second) {
                        seconds.emplace_back(second, Crash::kKill);
                        seconds.emplace_back(second, Crash::kPowerCut);
                    }
                    for (auto [second, secondCrash] : seconds) {
                        Machine m = crashed;
                        if (second != SIZE_MAX) PlayRun(m, c.faults, second, secondCrash);
                        m.Boot();
                        ++paths;
                        ::testing::AssertionResult intact = UpdaterIntact(m);
                        ::testing::AssertionResult later =
                            intact ? LaterRunRepairs(m) : ::testing::AssertionSuccess();
                        if (!intact || !later) {
                            ADD_FAILURE() << Describe(v, c) << ", crash after " << first << " (" << int(crash)
                                          << "), second " << second << " (" << int(secondCrash)
                                          << "): " << intact.message() << later.message();
                            return;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(paths, 0u);
}

// Another program's pending operations, in the forms the system stores.
const std::wstring kOthers =
    L"\\??\\C:\\Other\\a.new\0!\\??\\C:\\Other\\a.dll\0"          // a replacing rename
    L"*1\\??\\C:\\Other\\b.tmp\0\0"                                // a deletion, "*1" form
    L"\\??\\C:\\Other\\c.new\0\\??\\C:\\Other\\c.dll\0"            // skipped: c.dll exists
    L"\\??\\C:\\Other\\a.new\0!\\??\\C:\\Other\\a.dll\0"s;         // the same pair again

void PutOthers(Machine& m) {
    for (const wchar_t* path : {L"C:\\Other\\a.new", L"C:\\Other\\a.dll", L"C:\\Other\\b.tmp",
                                L"C:\\Other\\c.new", L"C:\\Other\\c.dll"}) {
        m.Put(path, Content::kProduct);
    }
}

// What may come between the end of a run and the next boot.
enum class Later { kNothing, kProductInPlace, kProductRenamedAway, kProductRenamedAwayNoReplace, kUninstall, kOurRun };

void Happen(Machine& m, Later later, int list) {
    const std::wstring staged = m.Beside(L"staged.exe");
    switch (later) {
        case Later::kNothing: break;
        case Later::kProductInPlace:
            // The product updates itself: its updater and checksum replaced.
            m.Put(m.Installed(), Content::kProduct);
            m.Put(m.InstalledSum(), Content::kProduct);
            break;
        case Later::kProductRenamedAway:
        case Later::kProductRenamedAwayNoReplace:
            // The product's own updater, running, renamed itself away and
            // left its successor to the boot.
            m.Put(staged, Content::kProduct);
            m.Rename(m.Installed(), m.Beside(L"QuarnEmUpdate.bak"), true);
            m.AppendStored(list, m.NtForm(staged) + L'\0' +
                                     (later == Later::kProductRenamedAway ? L"!" : L"") +
                                     m.NtForm(m.Installed()) + L'\0');
            break;
        case Later::kUninstall:
            m.Delete(m.Installed());
            m.Delete(m.InstalledSum());
            m.Delete(m.Old());
            break;
        case Later::kOurRun:
            PlayRun(m, Faults{});
            break;
    }
}

// Nothing registered is ever taken back; every entry a run leaves behind
// (in any form, in either list) changes nothing of anyone else's at the
// next boot, whatever came in between. Others' data are never rewritten:
// the run only appends, and their operations come out as without the run.
TEST(SwapModel, EntriesLeftBehindDoNothingAtTheNextBoot) {
    const Later kLater[] = {Later::kNothing, Later::kProductInPlace, Later::kProductRenamedAway,
                            Later::kProductRenamedAwayNoReplace, Later::kUninstall, Later::kOurRun};
    for (const Variant& v : kVariants) {
        for (const Condition& c : AllConditions()) {
            for (Later later : kLater) {
                Machine with = Fresh(v, c);
                PutOthers(with);
                with.SetStored(v.list, kOthers + L'\0');
                swap_model::RunEnd run = PlayRun(with, c.faults);
                // The net is meant to act after an end with no updater.
                if (run.end == Step::kKeepCopy) continue;
                SCOPED_TRACE(Describe(v, c) + ", later " + std::to_string(int(later)));
                ASSERT_EQ(with.Stored(v.list).substr(0, kOthers.size()), kOthers);
                // The same machine with the run's files but none of its
                // pending operations.
                Machine without = with;
                without.SetStored(v.list, kOthers + L'\0');
                Happen(with, later, v.list);
                Happen(without, later, v.list);
                with.Boot();
                without.Boot();
                std::vector<std::wstring> theirs = {with.Installed(), with.InstalledSum(), with.Beside(L"staged.exe"),
                                                    with.Beside(L"QuarnEmUpdate.bak")};
                for (const wchar_t* name : {L"a.new", L"a.dll", L"b.tmp", L"c.new", L"c.dll"}) {
                    theirs.push_back(L"C:\\Other\\"s + name);
                }
                for (const std::wstring& path : theirs) {
                    const swap_model::File* a = with.Find(path);
                    const swap_model::File* b = without.Find(path);
                    EXPECT_EQ(a == nullptr, b == nullptr) << std::string(path.begin(), path.end());
                    if (a && b) EXPECT_EQ(a->content, b->content) << std::string(path.begin(), path.end());
                }
            }
        }
    }
}

}  // namespace
