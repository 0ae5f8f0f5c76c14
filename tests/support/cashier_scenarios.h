// The cashier scenarios every toolkit runs: whole deductions on the demo
// store, one step at a time, with what the window must show after each step
// (the focus always among it). One table, played through a WindowDriver on
// headless, Qt and Win32 alike; a toolkit's own tests keep only what is
// its own (pixels, fonts, modality, threads).
#ifndef KELMACC_TESTS_SUPPORT_CASHIER_SCENARIOS_H_
#define KELMACC_TESTS_SUPPORT_CASHIER_SCENARIOS_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmacc/base/money.h"
#include "support/window_driver.h"

namespace kelmacc::testing {

// What the test around a scenario does to the till's surroundings between
// two of the cashier's steps.
enum class HostAction {
  kLockStore,        // another till holds the store's write lock
  kUnlockStore,      // and lets it go
  kBlockSettings,    // a directory stands at the settings file's path
  kUnblockSettings,  // the settings file is back as it was
};

// One thing the cashier does, and what the innermost window shows then.
// Controls are named as the layouts name them ("TXT(0)", "CSAVE(2)"); an
// expectation left out is not checked.
struct ScenarioStep {
  enum class Act {
    kNothing,
    kTap,
    kPickTab,
    kType,
    kKey,
    kSwipe,
    kClose,
    kTapBeneath,    // `control` of the window beneath the innermost one
    kCloseBeneath,  // the close box of the window beneath the innermost one
    kHost,          // not the cashier: `host` happens
  };
  Act act = Act::kNothing;
  std::string control = {};  // kTap, kPickTab, kTapBeneath
  int number = 0;            // kPickTab: the tab; kKey: the key code
  std::string text = {};     // kType, kSwipe
  HostAction host = {};      // kHost
  // What shows after it. `window`: the innermost window's name, empty when
  // none is open; `focus`: the control with the focus, empty for none;
  // `message`: the first line of the in-window message, empty for none, and
  // `message_detail` a text its second line (the technical line, which
  // differs between database drivers) holds; `message_box`: the first line
  // of the box this step showed (without one, a box fails the step).
  std::optional<std::string> window = {};
  std::optional<std::string> focus = {};
  std::vector<std::pair<std::string, std::string>> texts = {};
  std::vector<std::pair<std::string, bool>> enabled = {};
  std::vector<std::pair<std::string, bool>> shown = {};
  std::optional<int> selected_tab = {};  // of SSTab1
  std::optional<std::string> message = {};
  std::optional<std::string> message_detail = {};
  std::optional<std::string> message_box = {};
  // Says what the step checks, in a failure's report.
  std::string Describe() const;
};

struct CashierScenario {
  std::string name;
  // The amount due the host hands over, in whole units.
  int64_t amount_due = 50;
  // The host hands over its connection; false: none (Nothing).
  bool connection = true;
  std::vector<ScenarioStep> steps;
  // What the deduction returns and what StaffReturnCode then holds (the
  // settings file starts with "EARLIER" there).
  std::string result;
  std::string staff_code = "EARLIER";
};

// Its name, in a test's report.
void PrintTo(const CashierScenario& scenario, std::ostream* out);

// The whole table.
const std::vector<CashierScenario>& CashierScenarios();

// What a scenario needs from the test around it.
class ScenarioHost {
 public:
  virtual ~ScenarioHost() = default;
  // Writes the settings file as the host does before a call.
  virtual void WriteSettings(std::string_view text) = 0;
  // A value of section "Temp" of the settings file now.
  virtual std::string ReadSetting(std::string_view key) = 0;
  // One deduction as a host calls it, on the demo store (or with no
  // connection); runs inside the driver's Run on the toolkit's thread.
  virtual std::string Deduct(Currency amount_due, bool connection) = 0;
  // Runs on the driver's thread while the windows are open.
  virtual void Do(HostAction action) = 0;
};

// Plays one scenario: writes the settings file (business date 2014-03-15,
// an earlier StaffReturnCode), runs the deduction through the driver with
// the scenario's steps and checks every step and the outcome.
void PlayScenario(const CashierScenario& scenario, WindowDriver& driver,
                  ScenarioHost& host);

// The scenario's name as a test name ("swipe_then_save").
std::string ScenarioTestName(const CashierScenario& scenario);

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_CASHIER_SCENARIOS_H_
