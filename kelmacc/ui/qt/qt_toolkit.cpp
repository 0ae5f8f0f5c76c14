#include "kelmacc/ui/qt/qt_toolkit.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/ui/form_state.h"
#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"

namespace kelmacc::ui {
namespace {

constexpr int kTwipsPerInch = 1440;
// Only the regular face: the bold face of Debian's fonts-wine is drawn at
// regular weight by Qt, so bold text is Qt's emboldened regular face, which
// keeps Tahoma's metrics.
constexpr const char* kTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";
// The thin sizable frame drawn around a window without title bar, in pixels.
// Such windows have no window-manager frame: many window managers draw none
// at all for a window that asks for no title bar.
constexpr int kThinFrame = 4;

std::vector<QDialog*>& OpenWindowList() {
  static std::vector<QDialog*> windows;
  return windows;
}

// The window below a nested window or box that has closed takes the
// keyboard again, as the owner of a closed modal window does on Windows;
// platforms without a window manager (offscreen) would leave no window
// active.
void ActivateInnermost();

Error ToolkitError(const std::string& text) {
  return Error(kToolkitError, text);
}

// The application object of a host that has none; it lives as long as the
// process, like the host's own would.
void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform == nullptr || *platform == '\0') &&
        std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr) {
      throw ToolkitError(
          "No display to show windows on: set DISPLAY, WAYLAND_DISPLAY or "
          "QT_QPA_PLATFORM");
    }
    static int argc = 1;
    static char name[] = "kelmacc";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    throw ToolkitError(
        "The host's Qt application object is not a QApplication: windows "
        "cannot be shown");
  }
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    throw ToolkitError(
        "Windows can only be shown on the thread that owns the Qt application "
        "object");
  }
  static bool fonts_checked = false;
  if (!fonts_checked) {
    fonts_checked = true;
    if (!QFontDatabase::families().contains("Tahoma") &&
        QFile::exists(kTahomaFile)) {
      QFontDatabase::addApplicationFont(kTahomaFile);
    }
  }
}

QFont MakeFont(const Font& font) {
  QFont qfont = QApplication::font();
  if (font.face.empty()) return qfont;
  qfont.setFamily(QString::fromStdString(font.face));
  qfont.setPointSizeF(font.points);
  qfont.setBold(font.bold);
  return qfont;
}

Qt::Alignment ToQt(Alignment alignment) {
  switch (alignment) {
    case Alignment::kCenter:
      return Qt::AlignHCenter;
    case Alignment::kRight:
      return Qt::AlignRight;
    case Alignment::kLeft:
      break;
  }
  return Qt::AlignLeft;
}

QColor ToQColor(const Color& color) {
  return QColor(color.red, color.green, color.blue);
}

std::optional<QColor> ToQt(const ColorSetting& color, const QPalette& palette) {
  switch (color.kind) {
    case ColorSetting::Kind::kRgb:
      return ToQColor(color.rgb);
    case ColorSetting::Kind::kButtonFace:
      return palette.color(QPalette::Button);
    case ColorSetting::Kind::kDefault:
      break;
  }
  return std::nullopt;
}

// UTF-8 of a widget's text. An unpaired surrogate is no character (a
// field's own maximum length cuts a pair in two): it is left out rather than
// turned into a '?'.
std::string Utf8Of(const QString& text) {
  QString whole;
  whole.reserve(text.size());
  for (qsizetype at = 0; at < text.size(); ++at) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() &&
        text[at + 1].isLowSurrogate()) {
      whole += c;
      whole += text[++at];
    } else if (!c.isSurrogate()) {
      whole += c;
    }
  }
  return whole.toStdString();
}

// The key code and shift state of a key-down event.
std::pair<int, int> KeyOf(const QKeyEvent& event) {
  const int key = event.key();
  int code = 0;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    code = kKeyEnter;
  } else if (key == Qt::Key_Escape) {
    code = kKeyEscape;
  } else if (key == Qt::Key_Backspace) {
    code = 8;
  } else if (key >= 0x20 && key < 0x7F) {
    code = key;  // Qt's codes of letters are the capitals, as key codes are
  }
  int shift = 0;
  if (event.modifiers() & Qt::ShiftModifier) shift |= kShiftMask;
  if (event.modifiers() & Qt::ControlModifier) shift |= kCtrlMask;
  if (event.modifiers() & Qt::AltModifier) shift |= kAltMask;
  return {code, shift};
}

// The application's style, with no room beside a tab's caption: the tabs
// of a row share its width in equal parts, and a long caption in a large
// font needs all of its part.
class TightTabsStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Made once per process, and owned by the application object.
QStyle* TabRowStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new TightTabsStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

// The buttons' pictures, decoded once per process rather than on every
// showing (decoding the three of the "Validation" window was a fifth of the
// work of showing it), and owned by the application object like the tab
// row's style.
class PictureCache : public QObject {
 public:
  const QIcon& Icon(Picture picture) {
    QIcon& icon = picture == Picture::kGreenTick ? green_tick_ : red_cross_;
    if (icon.isNull()) {
      icon = QIcon(QPixmap(picture == Picture::kGreenTick ? green_tick_xpm
                                                          : red_cross_xpm));
    }
    return icon;
  }

 private:
  QIcon green_tick_;
  QIcon red_cross_;
};

const QIcon& PictureIcon(Picture picture) {
  static QPointer<PictureCache> cache;
  if (cache.isNull()) {
    cache = new PictureCache;
    cache->setParent(QCoreApplication::instance());
  }
  return cache->Icon(picture);
}

// A tab row whose tabs share its width in equal parts, whatever their
// captions, and that shows where the keyboard focus is: while it has the
// focus, a dotted rectangle inside the selected tab and a thick line under its
// caption, so a cashier can see that a swipe goes to the tabs. The equal parts
// come from a size hint and a style made once per process rather than a
// style sheet: a style sheet makes Qt polish the row through its style sheet
// machinery on every showing.
class TabRow : public QTabBar {
 public:
  TabRow(int width, QWidget* parent) : QTabBar(parent), width_(width) {
    setStyle(TabRowStyle());
  }

 protected:
  // Qt asks for every tab's size many times while it lays the row out; the
  // height is the same for every tab (one line of the row's font), so the
  // style is asked for it once, and again after a font or style change.
  QSize tabSizeHint(int index) const override {
    if (height_ < 0) height_ = QTabBar::tabSizeHint(index).height();
    return QSize(count() > 0 ? width_ / count() : 0, height_);
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
      height_ = -1;
    }
    QTabBar::changeEvent(event);
  }
  QSize minimumTabSizeHint(int index) const override {
    return tabSizeHint(index);
  }
  void paintEvent(QPaintEvent* event) override {
    QTabBar::paintEvent(event);
    // The window's focus widget, active or not: the window that opens with
    // the focus on its tabs shows it before the window manager activates it.
    if (window()->focusWidget() != this || currentIndex() < 0) return;
    QPainter painter(this);
    const QRect tab = tabRect(currentIndex()).adjusted(3, 3, -4, -4);
    QPen dotted(palette().color(QPalette::WindowText), 1, Qt::DotLine);
    painter.setPen(dotted);
    painter.drawRect(tab);
    painter.fillRect(
        QRect(tab.left() + 4, tab.bottom() - 3, tab.width() - 8, 3),
        palette().color(QPalette::Highlight));
  }
  void focusInEvent(QFocusEvent* event) override {
    QTabBar::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QTabBar::focusOutEvent(event);
    update();
  }

 private:
  int width_;
  mutable int height_ = -1;
};

// One live window: a dialog built from its layout and its state. The state
// (FormState) is the Form the handlers work on and keeps every window rule;
// the dialog has three jobs: it makes the widgets from the layout and the
// state, turns the widgets' events into user actions on the state, and copies
// each change the state reports (as its Painter) to the widgets.
class QtWindow : public QDialog, private FormState::Painter {
 public:
  // Active again after a nested window or box over it closed: the focus
  // goes back to the control the state gives it, whatever the platform
  // restored.
  void Reactivate() {
    activateWindow();
    PaintFocus();
  }
  QtWindow(const FormLayout& layout, FormHandler& handler)
      : state_(layout, &handler) {
    setObjectName(QString::fromStdString(layout.name));
    setWindowTitle(QString::fromStdString(layout.caption));
    Qt::WindowFlags flags = Qt::Dialog;
    if (!layout.title_bar) {
      // No title bar, and the frame drawn here (see kThinFrame).
      flags |= Qt::FramelessWindowHint;
      frame_ = kThinFrame;
    } else if (!layout.control_box) {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    } else {
      flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
               Qt::WindowCloseButtonHint;
    }
    setWindowFlags(flags);
    setFont(MakeFont(layout.font));
    // The client area holds the controls; a drawn frame lies around it.
    client_ = new QWidget(this);
    client_->setObjectName("client");
    const QSize client(QtToolkit::ToPixels(layout.client_width),
                       QtToolkit::ToPixels(layout.client_height));
    const QSize outer = client + QSize(2 * frame_, 2 * frame_);
    client_->setGeometry(frame_, frame_, client.width(), client.height());
    if (layout.border == FormLayout::Border::kFixed) {
      setFixedSize(outer);
    } else {
      resize(outer);
      if (frame_ > 0) setMouseTracking(true);
    }
    widgets_.resize(state_.size());
    for (size_t row = 0; row < state_.size(); ++row) Build(row);
    state_.SetPainter(this);
  }
  ~QtWindow() override { state_.SetPainter(nullptr); }

  FormState& state() { return state_; }

  void Open() {
    // Modal from the start, as a modal window is on Windows: the windows
    // beneath take no input (clicks, the close box, keys) and are not
    // activated while it is open. The modality must be set before the
    // window is shown: exec() on a window already shown leaves the window
    // system's modality as it was, and the window beneath takes clicks.
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
    if (state_.layout().centered) {
      // The frame (title bar and border included) is centred on the screen.
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
      }
    }
    // The focus a window opens with arrives as if by the Tab key.
    focus_reason_ = Qt::TabFocusReason;
    state_.FocusFirstInTabOrder();
    PaintFocus();
    focus_reason_ = Qt::OtherFocusReason;
    exec();
  }

 protected:
  // The client area follows a sizable window; the controls keep their places.
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    if (client_ != nullptr) {
      client_->setGeometry(frame_, frame_, width() - 2 * frame_,
                           height() - 2 * frame_);
    }
  }

  // The drawn frame: a raised edge, as a sizable frame looks.
  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    if (frame_ == 0) return;
    QPainter painter(this);
    const QPalette& p = palette();
    const QRect r = rect();
    const QRegion ring = QRegion(r).subtracted(QRegion(client_->geometry()));
    painter.setClipRegion(ring);
    painter.fillRect(r, p.color(QPalette::Button));
    painter.setPen(p.color(QPalette::Shadow));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(p.color(QPalette::Light));
    painter.drawLine(1, 1, r.width() - 2, 1);
    painter.drawLine(1, 1, 1, r.height() - 2);
    painter.setPen(p.color(QPalette::Dark));
    painter.drawLine(1, r.height() - 2, r.width() - 2, r.height() - 2);
    painter.drawLine(r.width() - 2, 1, r.width() - 2, r.height() - 2);
  }

  // Dragging the drawn frame of a sizable window resizes it.
  Qt::Edges FrameEdges(const QPoint& at) const {
    Qt::Edges edges;
    if (frame_ == 0 || state_.layout().border != FormLayout::Border::kSizable) {
      return edges;
    }
    if (at.x() < frame_) edges |= Qt::LeftEdge;
    if (at.x() >= width() - frame_) edges |= Qt::RightEdge;
    if (at.y() < frame_) edges |= Qt::TopEdge;
    if (at.y() >= height() - frame_) edges |= Qt::BottomEdge;
    return edges;
  }
  void mousePressEvent(QMouseEvent* event) override {
    const Qt::Edges edges = FrameEdges(event->position().toPoint());
    if (edges && event->button() == Qt::LeftButton && windowHandle()) {
      windowHandle()->startSystemResize(edges);
      event->accept();
      return;
    }
    QDialog::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const Qt::Edges edges = FrameEdges(event->position().toPoint());
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      const bool main_diagonal = edges == (Qt::LeftEdge | Qt::TopEdge) ||
                                 edges == (Qt::RightEdge | Qt::BottomEdge);
      setCursor(main_diagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else if (horizontal) {
      setCursor(Qt::SizeHorCursor);
    } else if (vertical) {
      setCursor(Qt::SizeVerCursor);
    } else {
      unsetCursor();
    }
    QDialog::mouseMoveEvent(event);
  }

  // Enter and Esc press nothing: no default button, no rejecting.
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return ||
        key == Qt::Key_Enter) {
      event->accept();
      return;
    }
    QDialog::keyPressEvent(event);
  }

  // Tab and Shift+Tab in any control (and the arrow keys on a button) reach
  // here through Qt's focus chain: the focus walks the state's tab order
  // instead. Qt also asks here when a widget that has the focus is hidden or
  // disabled; that happens only while a change of the state is painted, and
  // the state has already said where the focus goes.
  bool focusNextPrevChild(bool next) override {
    if (painting_ > 0) return true;
    focus_reason_ = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    Act([&] { state_.KeyDown(kKeyTab, next ? 0 : kShiftMask); });
    focus_reason_ = Qt::OtherFocusReason;
    return true;
  }

  // Closed by a means of the system (the close box): Qt's close event calls
  // this, and so would anything else that rejects the dialog.
  void reject() override {
    Act([&] { state_.CloseBySystem(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (painting_ > 0) return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
      // A key in a text field reaches the state before the field inserts
      // the character; Tab goes to focusNextPrevChild.
      const auto* key_event = static_cast<QKeyEvent*>(event);
      if (key_event->key() != Qt::Key_Tab &&
          key_event->key() != Qt::Key_Backtab &&
          controls_.find(watched) != controls_.end()) {
        const auto [code, shift] = KeyOf(*key_event);
        Act([&] { state_.KeyDown(code, shift); });
      }
    } else if (event->type() == QEvent::FocusIn) {
      // The user put the focus on a control (a click); the state may refuse,
      // and then the focus goes back to where the state has it.
      const auto found = controls_.find(watched);
      if (found != controls_.end()) {
        const size_t row = found->second;
        Act([&] {
          if (!state_.FocusByUser(row)) PaintFocus();
        });
      }
    }
    return QDialog::eventFilter(watched, event);
  }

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

  // Painter: copies the state's changes to the widgets.
  void ControlChanged(size_t row, unsigned changes) override {
    const Painting painting(*this);
    QWidget* widget = widgets_[row].widget;
    if (changes & FormState::kText) PaintText(row);
    if (changes & FormState::kEnabled) {
      widget->setEnabled(state_.IsEnabled(row));
    }
    // Qt shows and hides a widget's children with it, as the state does a
    // container's controls (kShown needs nothing more).
    if (changes & FormState::kVisible) {
      widget->setVisible(state_.IsVisible(row));
    }
    if (changes & FormState::kLeft) {
      widget->move(QtToolkit::ToPixels(state_.Left(row)), widget->y());
    }
    if (changes & FormState::kBorder) {
      if (auto* frame = qobject_cast<QFrame*>(widget)) {
        frame->setFrameShape(state_.HasBorder(row) ? QFrame::Box
                                                   : QFrame::NoFrame);
      }
    }
    if (changes & FormState::kSelectedTab) PaintSelectedTab(row);
  }
  void FocusChanged(std::optional<size_t>) override { PaintFocus(); }
  void MessageChanged() override {
    const Painting painting(*this);
    const std::string& text = state_.message();
    if (text.empty()) {
      if (banner_ != nullptr) banner_->hide();
      return;
    }
    if (banner_ == nullptr) MakeBanner();
    banner_->setText(QString::fromStdString(text));
    FormLayout::Area place;
    if (state_.layout().message_area) {
      banner_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      place = state_.MessagePlace(0);
    } else {
      // As high as the text wrapped at the message's width.
      banner_->setFixedWidth(QtToolkit::ToPixels(state_.MessagePlace(0).width));
      banner_->adjustSize();
      place = state_.MessagePlace(QtToolkit::ToTwips(banner_->height()));
    }
    banner_->setGeometry(
        QtToolkit::ToPixels(place.left), QtToolkit::ToPixels(place.top),
        QtToolkit::ToPixels(place.width), QtToolkit::ToPixels(place.height));
    banner_->raise();
    banner_->show();
  }
  void Unloaded() override { done(QDialog::Accepted); }

  void PaintText(size_t row) {
    const Painting painting(*this);
    const QString text = QString::fromStdString(state_.Text(row));
    QWidget* widget = widgets_[row].widget;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      if (edit->text() != text) edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(text);
    }
  }

  void PaintSelectedTab(size_t row) {
    const Painting painting(*this);
    Widgets& entry = widgets_[row];
    const int tab = state_.SelectedTab(row);
    entry.tab_bar->setCurrentIndex(tab);
    for (size_t i = 0; i < entry.pages.size(); ++i) {
      entry.pages[i]->setVisible(static_cast<int>(i) == tab);
    }
  }

  // The native focus where the state has it.
  void PaintFocus() {
    const Painting painting(*this);
    if (const std::optional<size_t> row = state_.focus_row()) {
      FocusWidget(*row)->setFocus(focus_reason_);
    } else if (QWidget* focused = focusWidget()) {
      focused->clearFocus();
    }
  }

  // The report of a failed handler, made when the first one is shown: most
  // showings never need it.
  void MakeBanner() {
    banner_ = new QLabel(client_);
    banner_->setObjectName("message");
    banner_->setWordWrap(true);
    // A report, never in the way: clicks go through to the controls below.
    banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    banner_->setAutoFillBackground(true);
    banner_->setMargin(QtToolkit::ToPixels(MessageLook::kInnerMarginTwips));
    QPalette banner_palette = banner_->palette();
    banner_palette.setColor(QPalette::Window, ToQColor(MessageLook::kBack));
    banner_palette.setColor(QPalette::WindowText, ToQColor(MessageLook::kText));
    banner_->setPalette(banner_palette);
    // The window's face, at the message's size and weight.
    const Font look = MessageFont(state_.layout());
    QFont banner_font = font();
    banner_font.setPointSizeF(look.points);
    banner_font.setBold(look.bold);
    banner_->setFont(banner_font);
  }

  // The widget that takes the keyboard focus for a control.
  QWidget* FocusWidget(size_t row) const {
    const Widgets& entry = widgets_[row];
    return entry.tab_bar != nullptr ? entry.tab_bar : entry.widget;
  }

  QWidget* ParentOf(const ControlLayout& control) {
    if (control.container.name.empty()) return client_;
    const Widgets& parent = widgets_[state_.Row(control.container)];
    if (parent.tab_bar != nullptr) {
      if (control.tab_page < 0 ||
          control.tab_page >= static_cast<int>(parent.pages.size())) {
        throw ToolkitError(control.id.Text() + " lies on no page of " +
                           control.container.Text());
      }
      return parent.pages[control.tab_page];
    }
    return parent.widget;
  }

  // A control's widget as the state has it when the window loads; user
  // input on it goes to the state.
  void Build(size_t row) {
    const ControlLayout& control = state_.RowLayout(row);
    QWidget* parent = ParentOf(control);
    Widgets& entry = widgets_[row];
    const QString text = QString::fromStdString(state_.Text(row));
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(state_.HasBorder(row) ? QFrame::Box
                                                   : QFrame::NoFrame);
        frame->setFrameShadow(QFrame::Sunken);
        widget = frame;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setAlignment(ToQt(control.alignment) | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::kTextField: {
        auto* edit = new QLineEdit(parent);
        // A new field already has Qt's longest text (32767), no text and
        // left alignment; each of these calls makes it lay out its text again,
        // so only what differs is set. The maximum length is the native
        // mirror of the state's (both count UTF-16 units).
        if (control.max_length > 0) {
          edit->setMaxLength(static_cast<int>(control.max_length));
        }
        if (!text.isEmpty()) edit->setText(text);
        if (control.alignment != Alignment::kLeft) {
          edit->setAlignment(ToQt(control.alignment) | Qt::AlignVCenter);
        }
        connect(edit, &QLineEdit::textChanged, this,
                [this, row](const QString& edited) {
                  Act([&] {
                    state_.TextEdited(row, Utf8Of(edited));
                    // The field then shows what the state took: it may
                    // have refused the edit, or the field's own limit may
                    // have split a character the state keeps whole.
                    PaintText(row);
                  });
                });
        widget = edit;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new QPushButton(parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        if (control.picture != Picture::kNone) {
          button->setIcon(PictureIcon(control.picture));
          button->setIconSize(QSize(48, 48));
        } else {
          // "&" in a caption is a character, not a mnemonic.
          button->setText(QString(text).replace("&", "&&"));
        }
        connect(button, &QPushButton::clicked, this,
                [this, row] { Act([&] { state_.Click(row); }); });
        widget = button;
        break;
      }
      case ControlKind::kTabControl:
        widget = BuildTabControl(row, parent, entry);
        break;
    }
    entry.widget = widget;
    widget->setObjectName(QString::fromStdString(control.id.Text()));
    widget->setGeometry(QtToolkit::ToPixels(state_.Left(row)),
                        QtToolkit::ToPixels(control.top),
                        QtToolkit::ToPixels(control.width),
                        QtToolkit::ToPixels(control.height));
    // A control without a font of its own has the window's; it inherits it
    // unless its container has another font.
    if (control.font) {
      widget->setFont(MakeFont(*control.font));
    } else if (parent != this && parent->font() != font()) {
      widget->setFont(font());
    }
    ApplyColors(control, widget);
    widget->setEnabled(state_.IsEnabled(row));
    if (!state_.IsVisible(row)) widget->hide();
    // Qt gives the focus only to a widget with a focus policy: the controls
    // of the tab order have one, and the state decides whether one of them
    // may take it now.
    const bool in_tab_order = state_.layout().TabIndex(control.id).has_value();
    QWidget* focus_widget = FocusWidget(row);
    if (focus_widget != widget) widget->setFocusPolicy(Qt::NoFocus);
    const bool focusable = control.kind == ControlKind::kTextField ||
                           control.kind == ControlKind::kButton ||
                           control.kind == ControlKind::kTabControl;
    focus_widget->setFocusPolicy(in_tab_order && focusable ? Qt::StrongFocus
                                                           : Qt::NoFocus);
    if (focusable) {
      focus_widget->installEventFilter(this);
      controls_.emplace(focus_widget, row);
    }
  }

  // A tab row over a panel, and one page per tab covering the whole control,
  // so that the controls on a page are placed from the control's corner.
  QWidget* BuildTabControl(size_t row, QWidget* parent, Widgets& entry) {
    const ControlLayout& control = state_.RowLayout(row);
    auto* box = new QWidget(parent);
    const int width = QtToolkit::ToPixels(control.width);
    const int height = QtToolkit::ToPixels(control.height);
    auto* bar = new TabRow(width, box);
    bar->setObjectName(QString::fromStdString(control.id.Text() + ".tabs"));
    bar->setExpanding(true);
    bar->setDrawBase(false);
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setFont(control.font ? MakeFont(*control.font) : font());
    for (const std::string& tab : control.tabs) {
      bar->addTab(QString::fromStdString(tab));
    }
    const int bar_height = bar->sizeHint().height();
    bar->setGeometry(0, 0, width, bar_height);
    auto* panel = new QFrame(box);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(0, bar_height - 1, width, height - bar_height + 1);
    for (size_t i = 0; i < control.tabs.size(); ++i) {
      auto* page = new QWidget(box);
      page->setObjectName(QString::fromStdString(control.id.Text() + ".page" +
                                                 std::to_string(i)));
      page->setGeometry(0, 0, width, height);
      entry.pages.push_back(page);
    }
    bar->raise();
    entry.tab_bar = bar;
    const int selected = state_.SelectedTab(row);
    bar->setCurrentIndex(selected);
    for (size_t i = 0; i < entry.pages.size(); ++i) {
      entry.pages[i]->setVisible(static_cast<int>(i) == selected);
    }
    // Every click on a tab, also on the selected one, and a tab chosen with
    // the keyboard (which Qt reports as a change only).
    connect(bar, &QTabBar::tabBarClicked, this, [this, row](int index) {
      Act([&] { state_.PickTab(row, index); });
    });
    connect(bar, &QTabBar::currentChanged, this, [this, row](int index) {
      Act([&] {
        if (index == state_.SelectedTab(row)) return;
        if (!state_.PickTab(row, index)) PaintSelectedTab(row);
      });
    });
    return box;
  }

  // The colours of a text field, and of any other control that has colours
  // of its own; the others keep the palette they inherit (a palette set on
  // every widget makes each showing and its first frame markedly slower).
  void ApplyColors(const ControlLayout& control, QWidget* widget) {
    if (control.back_color.kind == ColorSetting::Kind::kDefault &&
        control.fore_color.kind == ColorSetting::Kind::kDefault &&
        control.kind != ControlKind::kTextField) {
      return;
    }
    QPalette palette = widget->palette();
    const bool field = control.kind == ControlKind::kTextField;
    if (const auto back = ToQt(control.back_color, palette)) {
      for (auto group :
           {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, field ? QPalette::Base : QPalette::Window,
                         *back);
      }
      widget->setAutoFillBackground(true);
    }
    if (const auto fore = ToQt(control.fore_color, palette)) {
      for (auto group :
           {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, field ? QPalette::Text : QPalette::WindowText,
                         *fore);
      }
    }
    if (field) ReadableDisabledFields(palette);
    widget->setPalette(palette);
  }

  // A disabled field's text and background stay as an enabled one's.
  static void ReadableDisabledFields(QPalette& palette) {
    palette.setColor(QPalette::Disabled, QPalette::Text,
                     palette.color(QPalette::Active, QPalette::Text));
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     palette.color(QPalette::Active, QPalette::Base));
  }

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

void ActivateInnermost() {
  const std::vector<QDialog*>& open = OpenWindowList();
  if (open.empty()) return;
  static_cast<QtWindow*>(open.back())->Reactivate();
}

}  // namespace

QtToolkit::QtToolkit() { EnsureApplication(); }

namespace {
double LogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
}
}  // namespace

int QtToolkit::ToPixels(int twips) {
  return static_cast<int>(std::lround(twips * LogicalDpi() / kTwipsPerInch));
}

int QtToolkit::ToTwips(int pixels) {
  return static_cast<int>(std::lround(pixels * kTwipsPerInch / LogicalDpi()));
}

void QtToolkit::ShowModal(const FormLayout& layout, FormHandler& handler) {
  EnsureApplication();
  QtWindow window(layout, handler);
  DeliverLoad(handler, window.state());
  if (window.state().unloaded()) return;
  OpenWindowList().push_back(&window);
  struct Pop {
    ~Pop() {
      OpenWindowList().pop_back();
      ActivateInnermost();
    }
  } pop;
  window.Open();
}

void QtToolkit::ShowMessageBox(std::string_view text) {
  EnsureApplication();
  // Owned by the innermost open window, which stays open behind it.
  const std::vector<QDialog*>& open = OpenWindowList();
  {
    QMessageBox box(
        QMessageBox::NoIcon, QString(),
        QString::fromUtf8(text.data(), static_cast<int>(text.size())),
        QMessageBox::Ok, open.empty() ? nullptr : open.back());
    box.setObjectName("MessageBox");
    box.exec();
  }
  // Once the box is gone, its owner takes the keyboard again.
  ActivateInnermost();
}

std::vector<QDialog*> QtToolkit::OpenWindows() { return OpenWindowList(); }

QWidget* QtToolkit::ControlWidget(QDialog* window, const ControlId& id) {
  return window->findChild<QWidget*>(QString::fromStdString(id.Text()));
}

std::shared_ptr<Toolkit> MakeQtToolkit() {
  return std::make_shared<QtToolkit>();
}

}  // namespace kelmacc::ui
