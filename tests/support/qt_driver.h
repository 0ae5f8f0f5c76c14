// The cashier scenarios' driver for the Qt windows: it acts with QTest mouse
// and key events on the top-level windows' QWindows, where the window system
// delivers input (mouse clicks at a control's place, keys to Qt's focus
// window), so that Qt's modality and hit-testing decide what they reach. It
// reads back what the widgets show (a field's text, enabled and visible states,
// the widget with the application's focus, the message label, an open
// message box).
//
// The steps run from the event loop: each from a single-shot timer, in the
// modal loop of the innermost open window (or message box). A step that
// opens a nested window returns into that window's loop, where the next
// step runs; after a step that closes a window or dismisses a box, the next
// one waits until that loop has returned to the window below.
#ifndef KELMACC_TESTS_SUPPORT_QT_DRIVER_H_
#define KELMACC_TESTS_SUPPORT_QT_DRIVER_H_

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <deque>

#include "support/window_driver.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace kelmacc::testing {

class QtDriver : public WindowDriver {
 public:
  // The thread's toolkit must be a ui::QtToolkit.
  QtDriver() = default;

  void Run(const std::function<void()>& call,
           const std::vector<Step>& steps) override;
  void Tap(const ui::ControlId& control) override;
  void PickTab(const ui::ControlId& tab_control, int tab) override;
  void Type(std::string_view text) override;
  void Key(int key_code, int shift = 0) override;
  void CloseBySystem() override;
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

  // The innermost open window, for a Qt test's own checks of its widgets;
  // fails the test and returns nullptr when none is open.
  QDialog* Window();
  // The widget of a control of the innermost open window; fails the test
  // and returns nullptr when there is none.
  QWidget* Widget(const ui::ControlId& control);

  // How long Await waits, and how long a whole Run may take before the
  // windows still open are closed and the test fails.
  static constexpr int kAwaitMilliseconds = 5000;
  static constexpr int kRunMilliseconds = 60000;

 private:
  void Tick();
  // A left click at `in_window` (the top-level window's coordinates) of
  // the window `widget` lies in, through that window's QWindow.
  void Click(QWidget* widget, QPoint in_window);
  // The window beneath the innermost; fails the test when there is none.
  QDialog* Beneath();
  void CloseBySystem(QDialog* window);
  // The innermost window when its modal loop is the one running; nullptr
  // while none is open or the innermost one has closed and its loop has not
  // yet returned.
  QDialog* Ready() const;
  // Whatever is still open: closed as by the system, boxes dismissed.
  void CloseEverything();

  std::deque<Step> steps_;
  bool running_ = false;
  int awaiting_ = 0;
  // The event-loop level each step now running started at, innermost last.
  std::vector<int> step_levels_;
  // The box dismissed last, until its modal loop has returned (it lives on
  // the stack of the call that showed it).
  QPointer<QMessageBox> dismissed_box_;
  QElapsedTimer since_start_;
  QObject context_;  // its timers end with the driver
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_QT_DRIVER_H_
