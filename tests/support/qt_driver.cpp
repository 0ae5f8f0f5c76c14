#include "support/qt_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <utility>

#include "kelmacc/ui/qt/qt_toolkit.h"

namespace kelmacc::testing {
namespace {

constexpr int kTickMilliseconds = 1;
constexpr const char* kTabRowSuffix = ".tabs";

QMessageBox* OpenMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// The window keys go to: the one the window system gives the keyboard
// (Qt's focus window), which passes them to its focus widget; before the
// window system has activated any, the innermost open window.
QWindow* KeyTarget(QDialog* window) {
  if (QWindow* focus = QGuiApplication::focusWindow()) return focus;
  return window->windowHandle();
}

// Where a widget's centre lies in its top-level window, the point a click
// on it is delivered at.
QPoint CentreInWindow(const QWidget* widget) {
  return widget->mapTo(widget->window(), widget->rect().center());
}

Qt::KeyboardModifiers Modifiers(int shift) {
  Qt::KeyboardModifiers modifiers;
  if (shift & ui::kShiftMask) modifiers |= Qt::ShiftModifier;
  if (shift & ui::kCtrlMask) modifiers |= Qt::ControlModifier;
  if (shift & ui::kAltMask) modifiers |= Qt::AltModifier;
  return modifiers;
}

}  // namespace

void QtDriver::Run(const std::function<void()>& call,
                   const std::vector<Step>& steps) {
  steps_.assign(steps.begin(), steps.end());
  running_ = true;
  since_start_.start();
  QTimer::singleShot(0, &context_, [this] { Tick(); });
  call();
  running_ = false;
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(*this);
  }
}

QDialog* QtDriver::Ready() const {
  // A dismissed box, or a window that has closed, is hidden at once, but its
  // modal loop (and the handler that opened it) carries on only after the
  // step that closed it has returned.
  if (dismissed_box_ != nullptr) return nullptr;
  const std::vector<QDialog*> open = ui::QtToolkit::OpenWindows();
  if (open.empty() || !open.back()->isVisible()) return nullptr;
  return open.back();
}

void QtDriver::Tick() {
  if (!running_) return;
  // The next tick is armed before a step runs: a step that opens a nested
  // window blocks in that window's loop, and the tick runs there (a timer
  // never fires again while its own handler runs).
  QTimer::singleShot(kTickMilliseconds, &context_, [this] { Tick(); });
  if (awaiting_ > 0) return;
  // QTest processes events after each input event it delivers: a tick then
  // is inside a step that has not finished. A step blocked in the modal
  // loop of the window it opened is finished, and the next one runs there.
  if (!step_levels_.empty() &&
      QThread::currentThread()->loopLevel() <= step_levels_.back()) {
    return;
  }
  if (since_start_.elapsed() > kRunMilliseconds) {
    ADD_FAILURE() << "windows still open after " << kRunMilliseconds << " ms";
    steps_.clear();
    CloseEverything();
    return;
  }
  // The next step waits until the innermost window, or the box over it, is
  // the active window: before that, keys would go to the window below.
  QMessageBox* box = OpenMessageBox();
  QDialog* window = Ready();
  if (box != nullptr ? !box->isActiveWindow()
                     : window == nullptr || !window->isActiveWindow()) {
    return;
  }
  if (steps_.empty()) {
    if (Ready() != nullptr) {
      ADD_FAILURE() << "window " << WindowName()
                    << " still open after the last step";
    }
    CloseEverything();
    return;
  }
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step_levels_.push_back(QThread::currentThread()->loopLevel());
  step(*this);
  step_levels_.pop_back();
}

void QtDriver::CloseEverything() {
  if (QMessageBox* box = OpenMessageBox()) {
    dismissed_box_ = box;
    box->button(QMessageBox::Ok)->click();
    return;  // the window below closes on a later tick
  }
  if (QDialog* window = Ready()) window->reject();
}

QDialog* QtDriver::Window() {
  const std::vector<QDialog*> open = ui::QtToolkit::OpenWindows();
  if (open.empty() || !open.back()->isVisible()) {
    ADD_FAILURE() << "no window is open";
    return nullptr;
  }
  return open.back();
}

QWidget* QtDriver::Widget(const ui::ControlId& control) {
  QDialog* window = Window();
  if (window == nullptr) return nullptr;
  QWidget* widget = ui::QtToolkit::ControlWidget(window, control);
  if (widget == nullptr) {
    ADD_FAILURE() << "window " << window->objectName().toStdString()
                  << " has no control " << control.Text();
  }
  return widget;
}

void QtDriver::Tap(const ui::ControlId& control) {
  QWidget* widget = Widget(control);
  // Nobody can click a control that is not on the screen.
  if (widget == nullptr || !widget->isVisible()) return;
  Click(widget, CentreInWindow(widget));
}

void QtDriver::Click(QWidget* widget, QPoint in_window) {
  // At that point of the top-level window, through the window system's
  // input path: Qt hit-tests it, and a window blocked by a modal one takes
  // nothing.
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                    in_window);
}

void QtDriver::PickTab(const ui::ControlId& tab_control, int tab) {
  QDialog* window = Window();
  if (window == nullptr) return;
  auto* bar = window->findChild<QTabBar*>(
      QString::fromStdString(tab_control.Text() + kTabRowSuffix));
  if (bar == nullptr) {
    ADD_FAILURE() << tab_control.Text() << " has no tabs";
    return;
  }
  if (!bar->isVisible()) return;
  Click(bar, bar->mapTo(window, bar->tabRect(tab).center()));
}

QDialog* QtDriver::Beneath() {
  const std::vector<QDialog*> open = ui::QtToolkit::OpenWindows();
  if (open.size() < 2 || !open.back()->isVisible()) {
    ADD_FAILURE() << "no window is open beneath another";
    return nullptr;
  }
  return open[open.size() - 2];
}

void QtDriver::TapBeneath(const ui::ControlId& control) {
  QDialog* beneath = Beneath();
  if (beneath == nullptr) return;
  QWidget* widget = ui::QtToolkit::ControlWidget(beneath, control);
  if (widget == nullptr || !widget->isVisible()) {
    ADD_FAILURE() << "window " << beneath->objectName().toStdString()
                  << " shows no control " << control.Text();
    return;
  }
  // The cashier can reach the control only where no window above covers
  // it (the innermost window, and a box open over it): its centre, else the
  // nearest point of it left uncovered.
  std::vector<QRect> above = {
      ui::QtToolkit::OpenWindows().back()->frameGeometry()};
  if (QMessageBox* box = OpenMessageBox())
    above.push_back(box->frameGeometry());
  auto covered = [&](QPoint in_window) {
    const QPoint on_screen = beneath->mapToGlobal(in_window);
    return std::any_of(above.begin(), above.end(), [&](const QRect& over) {
      return over.contains(on_screen);
    });
  };
  const QRect area(widget->mapTo(beneath, QPoint(1, 1)),
                   widget->size() - QSize(2, 2));
  std::optional<QPoint> point;
  if (!covered(area.center())) point = area.center();
  for (int y = area.top(); !point && y <= area.bottom(); ++y) {
    for (int x = area.left(); !point && x <= area.right(); ++x) {
      if (!covered({x, y})) point = QPoint(x, y);
    }
  }
  if (!point) {
    ADD_FAILURE() << "the window above covers " << control.Text() << " of "
                  << beneath->objectName().toStdString();
    return;
  }
  Click(widget, *point);
}

void QtDriver::CloseBeneathBySystem() {
  if (QDialog* beneath = Beneath()) CloseBySystem(beneath);
}

void QtDriver::Type(std::string_view text) {
  QDialog* window = Window();
  if (window == nullptr) return;
  const QString characters =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (qsizetype at = 0; at < characters.size(); ++at) {
    // Each character to whatever has the focus when it is typed: a key may
    // move the focus.
    QWindow* target = KeyTarget(window);
    const QChar c = characters[at];
    if (c.unicode() < 0x80) {
      const char ascii = static_cast<char>(c.unicode());
      const bool capital = ascii >= 'A' && ascii <= 'Z';
      QTest::keyClick(target, ascii,
                      capital ? Qt::ShiftModifier : Qt::NoModifier);
    } else {
      // A character no key of the keyboard types: its text alone, and a
      // surrogate pair as one character.
      qsizetype length = c.isHighSurrogate() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown,
                          characters.mid(at, length), Qt::NoModifier);
      at += length - 1;
    }
  }
}

void QtDriver::Key(int key_code, int shift) {
  QDialog* window = Window();
  if (window == nullptr) return;
  Qt::Key key;
  switch (key_code) {
    case ui::kKeyEnter:
      key = Qt::Key_Return;
      break;
    case ui::kKeyEscape:
      key = Qt::Key_Escape;
      break;
    case ui::kKeyTab:
      // Qt reports Shift+Tab as the back-tab key.
      key = (shift & ui::kShiftMask) ? Qt::Key_Backtab : Qt::Key_Tab;
      break;
    case 8:
      key = Qt::Key_Backspace;
      break;
    default:
      key = static_cast<Qt::Key>(key_code);  // letters and digits
      break;
  }
  QTest::keyClick(KeyTarget(window), key, Modifiers(shift));
}

void QtDriver::CloseBySystem() {
  if (QDialog* window = Window()) CloseBySystem(window);
}

void QtDriver::CloseBySystem(QDialog* window) {
  // The offscreen platform has no window manager, and Qt's public calls
  // close a window as a program does (QWindow::close passes a modal window
  // by design). This is what the xcb platform does with the window
  // manager's close request: the request goes to the window unless a modal
  // window blocks it, as Qt decides from its own modal state.
  QWindow* handle = window->windowHandle();
  QWindow* modal = QGuiApplication::modalWindow();
  if (modal != nullptr && modal != handle && !handle->isAncestorOf(modal)) {
    const QWindow* owner = modal->transientParent();
    const bool blocked =
        modal->modality() == Qt::ApplicationModal || owner == handle;
    if (blocked) return;
  }
  handle->close();
}

bool QtDriver::Await(const std::function<bool()>& condition) {
  // The events that make the condition hold are processed meanwhile; a
  // timer wakes the loop so the condition is checked again.
  QElapsedTimer waited;
  waited.start();
  QTimer wake;
  wake.start(kTickMilliseconds);
  ++awaiting_;
  bool holds = condition();
  while (!holds && waited.elapsed() < kAwaitMilliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents |
                                    QEventLoop::WaitForMoreEvents);
    holds = condition();
  }
  --awaiting_;
  return holds;
}

std::string QtDriver::WindowName() {
  const std::vector<QDialog*> open = ui::QtToolkit::OpenWindows();
  if (open.empty() || !open.back()->isVisible()) return "";
  return open.back()->objectName().toStdString();
}

std::optional<ui::ControlId> QtDriver::Focus() {
  QDialog* window = Window();
  QWidget* focus = QApplication::focusWidget();
  if (window == nullptr || focus == nullptr || focus->window() != window) {
    return std::nullopt;
  }
  std::string name = focus->objectName().toStdString();
  if (name.ends_with(kTabRowSuffix)) {
    name.resize(name.size() - std::string_view(kTabRowSuffix).size());
  }
  const std::optional<ui::ControlId> id = ui::ControlId::Parse(name);
  if (!id || ui::QtToolkit::ControlWidget(window, *id) == nullptr) {
    ADD_FAILURE() << "the focus is on " << name << ", which is no control";
    return std::nullopt;
  }
  return id;
}

std::string QtDriver::Text(const ui::ControlId& control) {
  QWidget* widget = Widget(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return edit->text().toStdString();
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->text().toStdString();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    return button->text().replace("&&", "&").toStdString();
  }
  return "";
}

bool QtDriver::Enabled(const ui::ControlId& control) {
  QWidget* widget = Widget(control);
  return widget != nullptr && widget->isEnabled();
}

bool QtDriver::Shown(const ui::ControlId& control) {
  QWidget* widget = Widget(control);
  return widget != nullptr && widget->isVisible();
}

int QtDriver::SelectedTab(const ui::ControlId& tab_control) {
  QDialog* window = Window();
  if (window == nullptr) return -1;
  auto* bar = window->findChild<QTabBar*>(
      QString::fromStdString(tab_control.Text() + kTabRowSuffix));
  if (bar == nullptr) {
    ADD_FAILURE() << tab_control.Text() << " has no tabs";
    return -1;
  }
  return bar->currentIndex();
}

std::string QtDriver::Message() {
  QDialog* window = Window();
  if (window == nullptr) return "";
  auto* banner = window->findChild<QLabel*>("message");
  return banner != nullptr && banner->isVisible() ? banner->text().toStdString()
                                                  : "";
}

std::optional<std::string> QtDriver::TakeMessageBox() {
  QMessageBox* box = OpenMessageBox();
  if (box == nullptr) return std::nullopt;
  std::string text = box->text().toStdString();
  dismissed_box_ = box;
  QWidget* ok = box->button(QMessageBox::Ok);
  Click(ok, CentreInWindow(ok));
  return text;
}

}  // namespace kelmacc::testing
