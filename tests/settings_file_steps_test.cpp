// The settings file's replace, step by step, on every system: a test double of
// its file system (support/settings_file_double.h) makes each call of a write
// fail, or stops the write there as a kill would (by throwing out of the step,
// with no cleanup of the writer's own), before or after the call reached the
// system; after each, the real file is whole, the old one or the new, and the
// next write finds nothing in its way.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/host_settings.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_file.h"
#include "kelmacc/settings/settings_file_common.h"
#include "support/settings_file_double.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using settings_file::Failure;
using settings_file::Status;
using testing::FileSystemDouble;
using testing::ReadFile;
using testing::Step;
using testing::TempDir;
using testing::WriteFile;

#ifdef _WIN32
constexpr bool kLockFile = false;
#else
constexpr bool kLockFile = true;  // "<name>.lock" beside the file, kept
#endif

// What a kill does to the writer: it ends wherever it is.
struct Stopped {};

enum class Mode { kFail, kStopBefore, kStopAfter };

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kFail:
      return "failure at";
    case Mode::kStopBefore:
      return "stop before";
    case Mode::kStopAfter:
      return "stop after";
  }
  return "?";
}

// Fails, or stops the write at, the `at`-th call (counting from 1).
class AtStep : public FileSystemDouble {
 public:
  AtStep(int at, Mode mode) : at_(at), mode_(mode) {}
  std::optional<Step> hit() const { return hit_; }

 protected:
  std::optional<Status> Before(Step step) override {
    if (++count_ != at_) return std::nullopt;
    hit_ = step;
    if (mode_ == Mode::kFail) return Status{Failure::kOther, "injected"};
    if (mode_ == Mode::kStopBefore) throw Stopped{};
    return std::nullopt;
  }
  void After(Step) override {
    if (count_ == at_ && mode_ == Mode::kStopAfter) throw Stopped{};
  }

 private:
  int at_;
  Mode mode_;
  int count_ = 0;
  std::optional<Step> hit_;
};

bool IsOurTemporaryFile(const std::string& name) {
  return settings_file::IsTemporaryName(name, "host.ini", /*ignore_case=*/true);
}

TEST(SettingsFileSteps, AFailureOrAStopAtAnyStepLeavesTheOldOrTheNewFile) {
  const std::string old_text = "[Temp]\r\n  BusDate = 2014-03-15\r\n";
  for (const bool existed : {true, false}) {
    const std::string new_text = existed ? old_text + "StaffReturnCode=S001\r\n"
                                         : "[Temp]\r\nStaffReturnCode=S001\r\n";
    for (const Mode mode : {Mode::kFail, Mode::kStopBefore, Mode::kStopAfter}) {
      std::map<Step, int> reached;
      for (int at = 1;; ++at) {
        TempDir dir;
        const std::string file = dir.File("host.ini");
        if (existed) WriteFile(file, old_text);
        // A temporary file a killed writer left: removing it is a step too.
        WriteFile(dir.File("host.ini.tmp1-2"), "stale");
        bool saved = false;
        bool stopped = false;
        std::optional<Step> hit;
        {
          AtStep fs(at, mode);
          try {
            saved = testing::SaveStaffCode(file);
          } catch (const Stopped&) {
            stopped = true;
          }
          hit = fs.hit();
        }
        const std::string label = std::string(existed ? "existing" : "new") +
                                  " file, " + ModeName(mode) + " " +
                                  (hit ? testing::StepName(*hit) : "-") +
                                  " (step " + std::to_string(at) + ")";
        if (!hit) {
          // Past the last step: the write ran whole.
          EXPECT_TRUE(saved) << label;
          EXPECT_EQ(ReadFile(file), new_text) << label;
          break;
        }
        ++reached[*hit];
        const std::set<std::string> names = testing::FileNames(dir.path());
        const std::string text =
            names.count("host.ini") != 0 ? ReadFile(file) : "(none)";
        if (saved) {
          EXPECT_EQ(text, new_text) << label;
        } else {
          EXPECT_TRUE(text == (existed ? old_text : "(none)") ||
                      text == new_text)
              << label << ": " << text;
        }
        // A failed write leaves no temporary file of its own; a stopped one
        // at most the one it was writing.
        int own = 0;
        for (const std::string& name : names) {
          if (name == "host.ini" || name == "host.ini.tmp1-2" ||
              (kLockFile && name == "host.ini.lock")) {
            continue;
          }
          EXPECT_TRUE(IsOurTemporaryFile(name)) << label << ": left " << name;
          ++own;
        }
        EXPECT_LE(own, stopped ? 1 : 0) << label;

        // The next writer (another process, after the kill) writes, and
        // removes what the stopped one left.
        WriteIniValue("Temp", "Next", "1", file);
        EXPECT_EQ(ReadIniValue("Temp", "Next", file), "1") << label;
        if (existed) {
          EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15")
              << label;
        }
        std::set<std::string> expected = {"host.ini"};
        if (kLockFile) expected.insert("host.ini.lock");
        EXPECT_EQ(testing::FileNames(dir.path()), expected) << label;
        ASSERT_LT(at, 100) << "the write never ends";
      }
      // Every step of a write was reached.
      for (const Step step :
           {Step::kTarget, Step::kTakeLock, Step::kBeforeRead, Step::kListStale,
            Step::kRemove, Step::kReadWhole, Step::kCreateTemporary,
            Step::kWriteAll, Step::kFlush, Step::kCarryOver, Step::kReplace,
            Step::kSyncDirectory}) {
        EXPECT_GT(reached[step], 0)
            << testing::StepName(step) << " never reached, " << ModeName(mode);
      }
      if (existed) {
        EXPECT_GT(reached[Step::kMayReplace], 0);
      }
    }
  }
}

// Answers `failure` at every call of `step`, `times` times at most.
class FailingStep : public FileSystemDouble {
 public:
  FailingStep(Step step, Failure failure, int times = 1 << 30)
      : step_(step), failure_(failure), times_(times) {}
  int hits() const { return hits_; }

 protected:
  std::optional<Status> Before(Step step) override {
    if (step != step_ || hits_ >= times_) return std::nullopt;
    ++hits_;
    return Status{failure_, "held by another program"};
  }

 private:
  Step step_;
  Failure failure_;
  int times_;
  int hits_ = 0;
};

TEST(SettingsFileSteps, AReplaceRefusedAsBusyIsRetriedForABoundedTime) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  {
    // Another program that lets go after a few tries: the write succeeds.
    FailingStep fs(Step::kReplace, Failure::kBusy, 5);
    WriteIniValue("Temp", "StaffReturnCode", "S001", file);
    EXPECT_EQ(fs.hits(), 5);
  }
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  settings_file::internal::SetWaitsForTesting(0, 300);
  {
    // One that never lets go: error 75 after the bound, naming the cause.
    FailingStep fs(Step::kReplace, Failure::kBusy);
    const auto start = std::chrono::steady_clock::now();
    try {
      WriteIniValue("Temp", "StaffReturnCode", "S002", file);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError);
      EXPECT_NE(e.description().find("another program kept the file open for "
                                     "more than 300 ms (held by another "
                                     "program)"),
                std::string::npos)
          << e.description();
      EXPECT_NE(e.description().find(file), std::string::npos);
      EXPECT_EQ(e.cause(), Cause::kSettingsBusy);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(300));
    EXPECT_GT(fs.hits(), 2);
  }
  settings_file::internal::SetWaitsForTesting(0, 0);
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  std::set<std::string> expected = {"host.ini"};
  if (kLockFile) expected.insert("host.ini.lock");
  EXPECT_EQ(testing::FileNames(dir.path()), expected);
}

TEST(SettingsFileSteps,
     WhereNoTemporaryFileCanBeMadeOnlyTheInPlaceWriteIsLeft) {
  // A standard user of Windows may change an existing file in the root of C:
  // but not create one there. The write then goes to the caller's in-place
  // writer, with a notice; without one (POSIX) it is error 75.
  TempDir dir;
  const std::string file = dir.File("host.ini");
  const std::string text = "[Temp]\r\nBusDate=2014-03-15\r\n";
  WriteFile(file, text);
  {
    FailingStep fs(Step::kCreateTemporary, Failure::kDenied);
    bool written_in_place = false;
    const std::vector<std::string> notices = settings_file::Replace(
        file,
        [](std::string_view bytes, bool) {
          return PlanIniValueEdit(bytes, "Temp", "K", "v");
        },
        [&] { written_in_place = true; });
    EXPECT_TRUE(written_in_place);
    EXPECT_EQ(fs.hits(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("written in place"), std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find(file), std::string::npos) << notices[0];
    EXPECT_EQ(ReadFile(file), text);
  }
  // Any other failure to make the file is error 75, with nothing written.
  {
    FailingStep fs(Step::kCreateTemporary, Failure::kOther);
    bool written_in_place = false;
    EXPECT_THROW(settings_file::Replace(
                     file,
                     [](std::string_view bytes, bool) {
                       return PlanIniValueEdit(bytes, "Temp", "K", "v");
                     },
                     [&] { written_in_place = true; }),
                 Error);
    EXPECT_FALSE(written_in_place);
  }
  EXPECT_EQ(ReadFile(file), text);
#ifdef _WIN32
  // The library's own in-place writer: WritePrivateProfileStringA, and the
  // notice also goes to the host's handler.
  std::vector<std::string> handled;
  SetSettingsNoticeHandler(
      [&](const std::string& notice) { handled.push_back(notice); });
  std::vector<std::string> notices;
  {
    FailingStep fs(Step::kCreateTemporary, Failure::kDenied);
    notices = WriteIniValue("Temp", "StaffReturnCode", "S001", file);
  }
  SetSettingsNoticeHandler({});
  EXPECT_EQ(handled, notices);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
#else
  {
    FailingStep fs(Step::kCreateTemporary, Failure::kDenied);
    EXPECT_FALSE(testing::SaveStaffCode(file));
  }
  EXPECT_EQ(ReadFile(file), text);
#endif
  std::set<std::string> expected = {"host.ini"};
  if (kLockFile) expected.insert("host.ini.lock");
  EXPECT_EQ(testing::FileNames(dir.path()), expected);
}

}  // namespace
}  // namespace kelmacc
