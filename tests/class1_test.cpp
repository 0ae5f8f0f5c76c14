// The deduction service's steps, with a test double in the place of the
// validation window so that each step can be watched on its own. The whole
// deduction through the real windows is tested with the dialogs.
#include "kelmacc/service/class1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/deduction/validation_dialog.h"
#include "kelmacc/settings/ini_file.h"
#ifdef _WIN32
#include "kelmacc/base/win32_text.h"
#else
#endif
#include "kelmacc/settings/settings_path.h"
#include "support/error_of.h"
#include "support/settings_file_double.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

// Test double: does what Save or Exit of the window would do to the state.
class FakeValidationDialog : public ValidationDialog {
 public:
  // The function gets the thread's live state, so a test can both look at what the window would
  // see and set what it would leave behind.
  explicit FakeValidationDialog(std::function<void(DeductionState&)> on_show)
      : on_show_(std::move(on_show)) {}
  void ShowModal() override {
    // Counted before the function runs, so a function that throws still leaves its show on record.
    ++shows;
    on_show_(CurrentDeductionState());
  }
  int shows = 0;

 private:
  std::function<void(DeductionState&)> on_show_;
};

// A connection nobody runs commands on.
class IdleConnection : public db::Connection {
 public:
  std::unique_ptr<db::Recordset> Execute(
      std::string_view, const std::vector<db::Parameter>&) override {
    // A deduction step that ran a command here would fail the call with kDatabaseError instead of
    // passing unnoticed.
    throw Error(kDatabaseError, "not expected");
  }
};

class Class1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrentDeductionState() = DeductionState();
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    // Until a test installs its own: a call that shows no window.
    Install([](DeductionState&) { ADD_FAILURE() << "no window expected"; });
  }
  // Installs a dialog double that saves `shown` (what TXT(5) would hold).
  FakeValidationDialog* SaveWith(const std::string& shown) {
    return Install([shown](DeductionState& state) {
      state.ResultText = NumberText(FieldValue(shown));
      WriteIniValue("Temp", "StaffReturnCode", "S001", SettingsPath());
    });
  }
  FakeValidationDialog* Install(std::function<void(DeductionState&)> on_show) {
    dialog_ = std::make_unique<FakeValidationDialog>(std::move(on_show));
    return dialog_.get();
  }
  // A Class1 that shows the installed double.
  Class1 Service() { return Class1(*dialog_); }
  testing::ScopedSettingsFile settings_;
  std::unique_ptr<FakeValidationDialog> dialog_;
};

TEST_F(Class1Test, GetVersionIsFixed) {
  Class1 fresh;
  EXPECT_EQ(fresh.GetVersion(), "20131206");
  Class1 used(*SaveWith("1.00"));
  used.ApplyMemberDeduction(std::make_shared<IdleConnection>(),
                            Currency::FromUnits(1));
  EXPECT_EQ(used.GetVersion(), "20131206");
  EXPECT_EQ(Class1().GetVersion(), "20131206");
}

TEST_F(Class1Test, ExitReturnsErrorAndLeavesTheSettingsFileUntouched) {
  const std::string before = settings_.Read();
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  EXPECT_EQ(Service().ApplyMemberDeduction(std::make_shared<IdleConnection>(),
                                           Currency::FromUnits(50)),
            "ERROR");
  EXPECT_EQ(settings_.Read(), before);
}

TEST_F(Class1Test, SaveReturnsTheNumberText) {
  struct Case {
    const char* shown;
    const char* returned;
  };
  for (const Case& c :
       {Case{"12.50", "12.5"}, Case{"10.00", "10"}, Case{"1234.56", "1234.56"},
        Case{"0.00", "0"}, Case{"-3.46", "-3.46"}}) {
    SaveWith(c.shown);
    EXPECT_EQ(Service().ApplyMemberDeduction(std::make_shared<IdleConnection>(),
                                             Currency::FromUnits(50)),
              c.returned);
  }
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", settings_.path()), "S001");
}

TEST_F(Class1Test, ResultTextComparisonIsCaseSensitive) {
  // Only the exact text "ERROR" means Exit; anything else is read as a number.
  Install([](DeductionState& state) { state.ResultText = "error"; });
  EXPECT_EQ(Service().ApplyMemberDeduction(nullptr, Currency()), "0");
}

TEST_F(Class1Test, TheWindowSeesTheStateOfThisCall) {
  auto connection = std::make_shared<IdleConnection>();
  DeductionState seen;
  Install([&](DeductionState& state) {
    seen = state;
    state.ResultText = "ERROR";
  });
  Service().ApplyMemberDeduction(connection, Currency::FromRaw(123456));
  EXPECT_EQ(seen.AmountDue.raw(), 123456);
  EXPECT_EQ(seen.ResultText, "ERROR");
  EXPECT_EQ(seen.BusinessDate, "2014-03-15");
  EXPECT_EQ(seen.BusinessMonth, 3);
  EXPECT_EQ(seen.BusinessYear, 2014);
  EXPECT_EQ(seen.DbConnection, connection);
}

TEST_F(Class1Test,
       UnreadableBusinessDateFailsBeforeAnyWindowAndKeepsTheConnection) {
  auto first = std::make_shared<IdleConnection>();
  FakeValidationDialog* dialog = SaveWith("5.00");
  Service().ApplyMemberDeduction(first, Currency::FromUnits(5));
  ASSERT_EQ(dialog->shows, 1);

  for (const char* content : {"[Temp]\r\n", "[Temp]\r\nBusDate=soon\r\n"}) {
    settings_.Write(content);
    auto second = std::make_shared<IdleConnection>();
    EXPECT_EQ(testing::ErrorOf([&] {
                Service().ApplyMemberDeduction(second, Currency::FromUnits(7));
              }).number(),
              kTypeMismatch);
    EXPECT_EQ(dialog->shows, 1);
    const DeductionState& state = CurrentDeductionState();
    EXPECT_EQ(state.DbConnection, first);
    EXPECT_EQ(state.AmountDue, Currency::FromUnits(7));
    EXPECT_EQ(state.ResultText, "ERROR");
    EXPECT_EQ(second.use_count(), 1);
  }
}

// The window's message loop can run a host timer or an incoming call on the
// thread while the deduction waits in it: a second call is refused before it
// touches the running one's state, and the running one ends as it would.
TEST_F(Class1Test, ACallWhileTheThreadsDeductionRunsIsRefused) {
  auto first = std::make_shared<IdleConnection>();
  auto second = std::make_shared<IdleConnection>();
  std::optional<Error> refused;
  DeductionState after_refusal;
  Install([&](DeductionState& state) {
    refused = testing::ErrorOf([&] {
      Service().ApplyMemberDeduction(second, Currency::FromUnits(99));
    });
    after_refusal = state;
    state.ResultText = "7.50";
  });
  EXPECT_EQ(Service().ApplyMemberDeduction(first, Currency::FromUnits(50)),
            "7.5");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->number(), kInvalidArgument);
  EXPECT_NE(refused->description().find("already running"), std::string::npos)
      << refused->description();
  EXPECT_EQ(after_refusal.AmountDue.raw(), Currency::FromUnits(50).raw());
  EXPECT_EQ(after_refusal.DbConnection, first);
  EXPECT_EQ(after_refusal.ResultText, "ERROR");
  // Once it has ended, the next call runs.
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  EXPECT_EQ(Service().ApplyMemberDeduction(second, Currency::FromUnits(1)),
            "ERROR");
  EXPECT_EQ(CurrentDeductionState().DbConnection, second);
}

// A call that fails leaves the thread free for the next one.
TEST_F(Class1Test, AFailedCallDoesNotBlockTheNext) {
  settings_.Write("[Temp]\r\nBusDate=not a date\r\n");
  EXPECT_EQ(testing::ErrorOf([this] {
              Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1));
            }).number(),
            kTypeMismatch);
  settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  EXPECT_EQ(Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1)),
            "ERROR");
}

TEST_F(Class1Test, MissingSettingsFileFailsWithTypeMismatch) {
  std::filesystem::remove(settings_.path());
  FakeValidationDialog* dialog = SaveWith("5.00");
  EXPECT_EQ(testing::ErrorOf([this] {
              Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(5));
            }).number(),
            kTypeMismatch);
  EXPECT_EQ(dialog->shows, 0);
  EXPECT_FALSE(settings_.Exists());
}

TEST_F(Class1Test, TheConnectionIsKeptUntilTheNextCallReplacesIt) {
  auto first = std::make_shared<IdleConnection>();
  auto second = std::make_shared<IdleConnection>();
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  Service().ApplyMemberDeduction(first, Currency::FromUnits(1));
  EXPECT_EQ(first.use_count(), 2);  // the test's and the library's
  Service().ApplyMemberDeduction(second, Currency::FromUnits(1));
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(second.use_count(), 2);
}

TEST_F(Class1Test, TwoCallsAndTwoObjectsShareAndResetTheThreadsState) {
  std::vector<Currency> amounts;
  FakeValidationDialog* dialog = Install([&](DeductionState& state) {
    amounts.push_back(state.AmountDue);
    EXPECT_EQ(state.ResultText, "ERROR");  // reset by each call
    state.ResultText = "12.5";
  });
  Class1 a(*dialog);
  Class1 b(*dialog);
  EXPECT_EQ(a.ApplyMemberDeduction(nullptr, Currency::FromUnits(10)), "12.5");
  settings_.Write("[Temp]\r\nBusDate=2015-06-30\r\n");
  EXPECT_EQ(b.ApplyMemberDeduction(nullptr, Currency::FromUnits(20)), "12.5");
  ASSERT_EQ(amounts.size(), 2u);
  EXPECT_EQ(amounts[0], Currency::FromUnits(10));
  EXPECT_EQ(amounts[1], Currency::FromUnits(20));
  EXPECT_EQ(dialog->shows, 2);
  EXPECT_EQ(CurrentDeductionState().BusinessMonth, 6);
}

TEST_F(Class1Test, KeypadFieldsAreNotResetByACall) {
  CurrentDeductionState().KeypadAccepted = true;
  CurrentDeductionState().KeypadAmount = Currency::FromUnits(3);
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1));
  EXPECT_TRUE(CurrentDeductionState().KeypadAccepted);
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency::FromUnits(3));
}

TEST_F(Class1Test, EachThreadHasItsOwnState) {
  Install([](DeductionState& state) { state.ResultText = "ERROR"; });
  Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(10));

  DeductionState other_before;
  DeductionState other_after;
  std::string other_result;
  std::thread other([&] {
    other_before = CurrentDeductionState();
    FakeValidationDialog own(
        [](DeductionState& state) { state.ResultText = "7"; });
    other_result =
        Class1(own).ApplyMemberDeduction(nullptr, Currency::FromUnits(7));
    other_after = CurrentDeductionState();
  });
  other.join();

  EXPECT_EQ(other_before.AmountDue, Currency());  // a fresh record
  EXPECT_EQ(other_before.ResultText, "");
  EXPECT_EQ(other_before.BusinessMonth, 0);
  EXPECT_EQ(other_result, "7");
  EXPECT_EQ(other_after.AmountDue, Currency::FromUnits(7));
  EXPECT_EQ(CurrentDeductionState().AmountDue, Currency::FromUnits(10));
  EXPECT_EQ(CurrentDeductionState().ResultText, "ERROR");
}

TEST_F(Class1Test, AWindowThatCannotBeShownFailsTheCall) {
  Install([](DeductionState&) {
    throw Error(kToolkitError, "cannot open a window");
  });
  EXPECT_EQ(testing::ErrorOf([this] {
              Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1));
            }).number(),
            kToolkitError);
}

#ifndef _WIN32
// POSIX only: the settings file is read through the library's own file
// system. On Windows it is read by kernel32.

// Makes the settings file's reading throw what `fail` throws.
class ThrowingReads : public testing::FileSystemDouble {
 public:
  explicit ThrowingReads(std::function<void()> fail) : fail_(std::move(fail)) {}

 protected:
  std::optional<settings_file::Status> Before(testing::Step step) override {
    if (step == testing::Step::kReadWhole) fail_();
    return std::nullopt;
  }

 private:
  std::function<void()> fail_;
};

TEST_F(Class1Test, OnlyTheLibrarysErrorLeavesTheCall) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    int32_t number;
    const char* description;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kOutOfMemory,
       "Out of memory"},
      {"another exception", [] { throw std::logic_error("broken invariant"); },
       kInternalError, "Internal error: broken invariant"},
      {"not an std::exception", [] { throw 7; }, kInternalError,
       "Internal error: an unknown exception"},
      {"the library's error",
       [] { throw Error(kPathFileAccessError, "passes unchanged"); },
       kPathFileAccessError, "passes unchanged"},
  };
  Install([](DeductionState& state) { state.ResultText = "1"; });
  for (const Case& c : cases) {
    ThrowingReads fs(c.fail);
    const Error e = testing::ErrorOf([this] {
      Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1));
    });
    EXPECT_EQ(e.number(), c.number) << c.name;
    EXPECT_EQ(e.description(), c.description) << c.name;
  }
}

#endif  // !_WIN32

TEST_F(Class1Test, AnUnreadableSettingsFileIsATypeMismatchNamingIt) {
  // A directory, or a link to one (POSIX only), at the settings path: the file
  // reads as missing, and the error says which file and why, in the system's
  // words.
#ifdef _WIN32
  // The system's text for ERROR_ACCESS_DENIED: "Access is denied." on
  // Windows, "Access denied." on Wine.
  const std::string reason = win32::SystemErrorText(5);
  const bool link_cases[] = {false};
#else
  const std::string reason = "Is a directory";
  const bool link_cases[] = {false, true};
#endif
  const std::string path = settings_.path();
  std::filesystem::remove(path);
  const std::string dir = path + ".d";
  std::filesystem::create_directory(dir);
  auto* dialog = Install([](DeductionState& state) { state.ResultText = "1"; });
  for (const bool through_link : link_cases) {
    std::filesystem::remove(path);
    if (through_link) {
      std::filesystem::create_directory_symlink(dir, path);
    } else {
      std::filesystem::create_directory(path);
    }
    const Error e = testing::ErrorOf([this] {
      Service().ApplyMemberDeduction(nullptr, Currency::FromUnits(1));
    });
    EXPECT_EQ(e.number(), kTypeMismatch);
    EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
    EXPECT_NE(e.description().find(reason), std::string::npos)
        << e.description();
  }
  EXPECT_EQ(dialog->shows, 0);
}

}  // namespace
}  // namespace kelmacc
