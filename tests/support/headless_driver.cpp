#include "support/headless_driver.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/headless.h"

namespace kelmacc::testing {

HeadlessDriver::HeadlessDriver(std::shared_ptr<ui::HeadlessToolkit> toolkit)
    : toolkit_(std::move(toolkit)) {}

void HeadlessDriver::Run(const std::function<void()>& call,
                         const std::vector<Step>& steps) {
  steps_.assign(steps.begin(), steps.end());
  // Boxes from before this run are skipped: with two already recorded, the first TakeMessageBox
  // looks at index 2.
  boxes_seen_ = toolkit_->message_boxes().size();
  // The windows ask for the next step when they are ready for one; what is
  // left when they have closed runs after the call.
  toolkit_->SetActionSource(
      [this]() -> std::optional<ui::HeadlessToolkit::Action> {
        if (steps_.empty()) return std::nullopt;
        Step step = std::move(steps_.front());
        // The step leaves the queue as it is handed out, before it runs, so a window that this
        // step opens is given the following step and not this one again.
        steps_.pop_front();
        return [this, step = std::move(step)](ui::HeadlessWindow& window) {
          window_ = &window;
          step(*this);
          window_ = nullptr;
        };
      });
  call();
  // The source captures this driver, and the toolkit is shared and may outlive it, so it must not
  // stay installed.
  toolkit_->SetActionSource(nullptr);
  window_ = nullptr;
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(*this);
  }
  ExpectEveryActionRan(*toolkit_);
}

ui::HeadlessWindow* HeadlessDriver::Window() {
  // ADD_FAILURE records the failure and carries on, so callers still have to handle the null
  // pointer.
  if (window_ == nullptr) ADD_FAILURE() << "no window is open";
  return window_;
}

void HeadlessDriver::Tap(const ui::ControlId& control) {
  ui::HeadlessWindow* window = Window();
  if (window == nullptr) return;
  const size_t row = window->Row(control);
  switch (window->RowLayout(row).kind) {
    case ui::ControlKind::kButton:
      window->Click(row);
      break;
    case ui::ControlKind::kTextField:
      window->FocusByUser(row);
      break;
    default:
      break;  // a click on a label, a frame or a tab row's panel
  }
}

void HeadlessDriver::PickTab(const ui::ControlId& tab_control, int tab) {
  if (ui::HeadlessWindow* window = Window()) window->PickTab(tab_control, tab);
}

void HeadlessDriver::Type(std::string_view text) {
  if (ui::HeadlessWindow* window = Window()) window->Type(text);
}

void HeadlessDriver::Key(int key_code, int shift) {
  if (ui::HeadlessWindow* window = Window()) window->PressKey(key_code, shift);
}

void HeadlessDriver::CloseBySystem() {
  if (ui::HeadlessWindow* window = Window()) window->CloseBySystem();
}

void HeadlessDriver::TapBeneath(const ui::ControlId& control) {
  ADD_FAILURE() << "the headless driver cannot tap " << control.Text()
                << " of the window beneath";
}

void HeadlessDriver::CloseBeneathBySystem() {
  ADD_FAILURE() << "the headless driver cannot close the window beneath";
}

bool HeadlessDriver::Await(const std::function<bool()>& condition) {
  return condition();  // every action has finished when it returns
}

std::string HeadlessDriver::WindowName() {
  // Reads window_ directly, so asking with no window open gives an empty name without failing the
  // test. A step that has just unloaded its own window gets the empty name too.
  return window_ != nullptr && !window_->unloaded() ? window_->name() : "";
}

std::optional<ui::ControlId> HeadlessDriver::Focus() {
  ui::HeadlessWindow* window = Window();
  return window != nullptr ? window->focus() : std::nullopt;
}

std::string HeadlessDriver::Text(const ui::ControlId& control) {
  ui::HeadlessWindow* window = Window();
  return window != nullptr ? window->Text(control) : "";
}

bool HeadlessDriver::Enabled(const ui::ControlId& control) {
  ui::HeadlessWindow* window = Window();
  return window != nullptr && window->IsEnabled(control);
}

bool HeadlessDriver::Shown(const ui::ControlId& control) {
  ui::HeadlessWindow* window = Window();
  return window != nullptr && window->IsShown(control);
}

int HeadlessDriver::SelectedTab(const ui::ControlId& tab_control) {
  ui::HeadlessWindow* window = Window();
  return window != nullptr ? window->SelectedTab(tab_control) : -1;
}

std::string HeadlessDriver::Message() {
  ui::HeadlessWindow* window = Window();
  return window != nullptr ? window->message() : "";
}

std::optional<std::string> HeadlessDriver::TakeMessageBox() {
  // The scripted user dismissed each box as it showed.
  const std::vector<std::string>& boxes = toolkit_->message_boxes();
  // With boxes_seen_ at 2 and three boxes recorded, this call returns the third and the next
  // returns nothing.
  if (boxes.size() <= boxes_seen_) return std::nullopt;
  return boxes[boxes_seen_++];
}

}  // namespace kelmacc::testing
