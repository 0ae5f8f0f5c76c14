// The cashier scenarios' driver for the headless toolkit: its actions are
// the scripted user's, and what it reads is the window's state.
#ifndef KELMACC_TESTS_SUPPORT_HEADLESS_DRIVER_H_
#define KELMACC_TESTS_SUPPORT_HEADLESS_DRIVER_H_

#include <deque>
#include <memory>

#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/window_driver.h"

namespace kelmacc::testing {

class HeadlessDriver : public WindowDriver {
 public:
  // Drives the windows `toolkit` shows; the test makes it the thread's
  // toolkit.
  explicit HeadlessDriver(std::shared_ptr<ui::HeadlessToolkit> toolkit);

  void Run(const std::function<void()>& call,
           const std::vector<Step>& steps) override;
  void Tap(const ui::ControlId& control) override;
  void PickTab(const ui::ControlId& tab_control, int tab) override;
  void Type(std::string_view text) override;
  void Key(int key_code, int shift) override;
  void CloseBySystem() override;
  // Until the headless toolkit models the windows beneath a nested one, the
  // scenarios that reach past it fail here, saying so.
  void TapBeneath(const ui::ControlId& control) override;
  void CloseBeneathBySystem() override;
  bool Await(const std::function<bool()>& condition) override;
  std::string WindowName() override;
  std::optional<ui::ControlId> Focus() override;
  std::string Text(const ui::ControlId& control) override;
  bool Enabled(const ui::ControlId& control) override;
  bool Shown(const ui::ControlId& control) override;
  int SelectedTab(const ui::ControlId& tab_control) override;
  std::string Message() override;
  std::optional<std::string> TakeMessageBox() override;

 private:
  // The innermost open window; fails the test when none is open.
  ui::HeadlessWindow* Window();

  std::shared_ptr<ui::HeadlessToolkit> toolkit_;
  std::deque<Step> steps_;
  ui::HeadlessWindow* window_ = nullptr;
  size_t boxes_seen_ = 0;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_HEADLESS_DRIVER_H_
