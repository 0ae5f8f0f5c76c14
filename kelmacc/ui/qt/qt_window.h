// The Qt backend's window, inside the backend only.
//
// A QtWindow is a dialog built from its layout and its state. The state
// (FormState) is the Form the handlers work on and keeps every window rule;
// the dialog's jobs live in three files:
//   qt_build.cpp    the widgets from the layout and the state, made from a
//                   table per control kind;
//   qt_events.cpp   the widgets' events turned into the state's user
//                   actions, and the state's changes painted on the widgets;
//   qt_toolkit.cpp  the application object, the modal loop and the
//                   toolkit's functions.
// No window rule is worked out here: focus, visibility, maximum length and
// the tab click are the state's.
#ifndef KELMACC_UI_QT_QT_WINDOW_H_
#define KELMACC_UI_QT_QT_WINDOW_H_

#include <QDialog>
#include <QIcon>
#include <QTabBar>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/ui/form_state.h"

class QFrame;
class QKeyEvent;
class QLabel;
class QPalette;

namespace kelmacc::ui::qt {

// The thin sizable frame drawn around a window without title bar, in pixels.
// Such windows have no window-manager frame: many window managers draw none
// at all for a window that asks for no title bar.
inline constexpr int kThinFrame = 4;

Error ToolkitError(const std::string& text);
QFont MakeFont(const Font& font);
// A button's picture, decoded once per process.
const QIcon& PictureIcon(Picture picture);
// UTF-8 of a widget's text, without unpaired surrogates.
std::string Utf8Of(const QString& text);
// The key code and shift state of a key-down event.
std::pair<int, int> KeyOf(const QKeyEvent& event);

// A tab row whose tabs share its width in equal parts, whatever their
// captions, and that shows where the keyboard focus is: while it has the
// focus, a dotted rectangle inside the selected tab and a thick line under its
// caption, so a cashier can see that a swipe goes to the tabs. The equal parts
// come from a size hint and a style made once per process rather than a
// style sheet: a style sheet makes Qt polish the row through its style sheet
// machinery on every showing.
class TabRow : public QTabBar {
 public:
  TabRow(int width, QWidget* parent);

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int width_;
  mutable int height_ = -1;
};

class QtWindow : public QDialog, private FormState::Painter {
 public:
  // Builds the widgets (qt_build.cpp).
  QtWindow(const FormLayout& layout, FormHandler& handler);
  ~QtWindow() override;

  FormState& state() { return state_; }

  // Shows the window, modal from the start, and runs its modal loop until
  // it closes (qt_toolkit.cpp).
  void Open();
  // Active again after a nested window or box over it closed: the focus
  // goes back to the control the state gives it, whatever the platform
  // restored.
  void Reactivate();

 protected:
  // The widgets' and the window's events (qt_events.cpp).
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // While a change of the state is copied to the widgets, their signals and
  // events are not fed back into the state.
  class Painting {
   public:
    explicit Painting(QtWindow& window) : window_(window) {
      ++window_.painting_;
    }
    ~Painting() { --window_.painting_; }
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;

   private:
    QtWindow& window_;
  };

  // The widgets of one control.
  struct Widgets {
    QWidget* widget = nullptr;
    // Tab controls.
    QTabBar* tab_bar = nullptr;
    std::vector<QWidget*> pages;
  };

  // How the widgets of one kind of control are made: the function that
  // makes them (in `parent`, its own widgets in `entry`), and whether the
  // control can take the keyboard focus.
  struct ControlMaking {
    QWidget* (QtWindow::*make)(size_t row, QWidget* parent, Widgets& entry);
    bool focusable;
  };
  static const ControlMaking& MakingOf(ControlKind kind);

  // A user action on the state. Qt must never see an exception: whatever
  // gets through a handler's guard is shown in the window.
  template <typename Action>
  void Act(Action&& action) {
    if (painting_ > 0) return;
    try {
      action();
    } catch (...) {
      state_.ShowMessage(FailureMessage(CurrentExceptionAsError()));
    }
  }

  // Building (qt_build.cpp).
  void Build(size_t row);
  QWidget* MakeFrame(size_t row, QWidget* parent, Widgets& entry);
  QWidget* MakeLabel(size_t row, QWidget* parent, Widgets& entry);
  QWidget* MakeTextField(size_t row, QWidget* parent, Widgets& entry);
  QWidget* MakeButton(size_t row, QWidget* parent, Widgets& entry);
  QWidget* MakeTabControl(size_t row, QWidget* parent, Widgets& entry);
  QWidget* ParentOf(const ControlLayout& control);
  void ApplyColors(const ControlLayout& control, QWidget* widget);
  void MakeBanner();
  // The widget that takes the keyboard focus for a control.
  QWidget* FocusWidget(size_t row) const;

  // Painting the state's changes (qt_events.cpp).
  void ControlChanged(size_t row, unsigned changes) override;
  void FocusChanged(std::optional<size_t>) override;
  void MessageChanged() override;
  void Unloaded() override;
  void PaintText(size_t row);
  void PaintSelectedTab(size_t row);
  void PaintFocus();
  // Dragging the drawn frame of a sizable window resizes it.
  Qt::Edges FrameEdges(const QPoint& at) const;

  FormState state_;
  std::vector<Widgets> widgets_;  // by row
  // The widgets that take the focus for a control, and its row.
  std::map<QObject*, size_t> controls_;
  QLabel* banner_ = nullptr;
  QWidget* client_ = nullptr;
  int frame_ = 0;  // pixels of drawn frame around the client area
  int painting_ = 0;
  // The reason the next native focus change gives, as the user's action
  // that caused it would.
  Qt::FocusReason focus_reason_ = Qt::OtherFocusReason;
};

}  // namespace kelmacc::ui::qt

#endif  // KELMACC_UI_QT_QT_WINDOW_H_
