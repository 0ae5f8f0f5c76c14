#include "ui/qt/qt_toolkit.h"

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

#include "base/error.h"
#include "ui/pictures/green_tick.xpm"
#include "ui/pictures/red_cross.xpm"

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

std::optional<QColor> ToQt(const ColorSetting& color, const QPalette& palette) {
  switch (color.kind) {
    case ColorSetting::Kind::kRgb:
      return QColor(color.rgb.red, color.rgb.green, color.rgb.blue);
    case ColorSetting::Kind::kButtonFace:
      return palette.color(QPalette::Button);
    case ColorSetting::Kind::kDefault:
      break;
  }
  return std::nullopt;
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

// One live window: a dialog built from a layout, and the form operations its
// handlers use.
class QtWindow : public QDialog, public Form {
 public:
  QtWindow(const FormLayout& layout, FormHandler& handler)
      : layout_(layout), handler_(handler) {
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
    for (const ControlLayout& control : layout_.controls) Build(control);
    SetTabOrder();
  }

  bool unloaded() const { return unloaded_; }

  void Open() {
    show();
    activateWindow();
    if (layout_.centered) {
      // The frame (title bar and border included) is centred on the screen.
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
      }
    }
    FocusFirstInTabOrder();
    exec();
  }

  // Form operations.
  std::string Text(const ControlId& id) const override {
    const Entry& entry = Get(id);
    if (auto* edit = qobject_cast<QLineEdit*>(entry.widget)) {
      return edit->text().toStdString();
    }
    return entry.caption;
  }
  void SetText(const ControlId& id, std::string_view text) override {
    Entry& entry = Get(id);
    auto* edit = qobject_cast<QLineEdit*>(entry.widget);
    if (edit == nullptr) throw ToolkitError(id.Text() + " is not a text field");
    const size_t limit = entry.layout->max_length;
    if (limit > 0 && text.size() > limit) text = text.substr(0, limit);
    edit->setText(
        QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  }
  void SetFocus(const ControlId& id) override {
    QWidget* widget = FocusWidget(Get(id));
    if (!CanTakeFocus(widget)) {
      throw Error(kInvalidArgument, "Invalid procedure call or argument: " +
                                        id.Text() + " cannot take the focus");
    }
    widget->setFocus(Qt::OtherFocusReason);
  }
  void SetLeft(const ControlId& id, int twips) override {
    QWidget* widget = Get(id).widget;
    widget->move(QtToolkit::ToPixels(twips), widget->y());
  }
  void SetVisible(const ControlId& id, bool visible) override {
    Get(id).widget->setVisible(visible);
  }
  void SetBorderNone(const ControlId& id) override {
    if (auto* frame = qobject_cast<QFrame*>(Get(id).widget)) {
      frame->setFrameShape(QFrame::NoFrame);
    }
  }
  void SetEnabled(const ControlId& id, bool enabled) override {
    Get(id).widget->setEnabled(enabled);
  }
  std::string Caption(const ControlId& id) const override {
    return Get(id).caption;
  }
  int SelectedTab(const ControlId& id) const override {
    const Entry& entry = Get(id);
    if (entry.tab_bar == nullptr)
      throw ToolkitError(id.Text() + " has no tabs");
    return entry.selected_tab;
  }
  void Unload() override {
    unloaded_ = true;
    done(QDialog::Accepted);
  }
  void ShowMessage(std::string_view text) override {
    if (text.empty()) {
      if (banner_ != nullptr) banner_->hide();
      return;
    }
    if (banner_ == nullptr) MakeBanner();
    banner_->setText(
        QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    if (const auto& area = layout_.message_area) {
      banner_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      banner_->setGeometry(
          QtToolkit::ToPixels(area->left), QtToolkit::ToPixels(area->top),
          QtToolkit::ToPixels(area->width), QtToolkit::ToPixels(area->height));
    } else {
      banner_->setFixedWidth(client_->width() - 16);
      banner_->adjustSize();
      banner_->move(8, client_->height() - banner_->height() - 8);
    }
    banner_->raise();
    banner_->show();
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
    if (frame_ == 0 || layout_.border != FormLayout::Border::kSizable) {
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

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key_event = static_cast<QKeyEvent*>(event);
      if (key_event->key() != Qt::Key_Tab &&
          key_event->key() != Qt::Key_Backtab) {
        const auto found = key_owner_.find(watched);
        if (found != key_owner_.end()) {
          const auto [code, shift] = KeyOf(*key_event);
          const ControlId id = found->second;
          Run([&] { DeliverKeyDown(handler_, *this, id, code, shift); });
        }
      }
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  // The report of a failed handler, made when the first one is shown: most
  // showings never need it.
  void MakeBanner() {
    banner_ = new QLabel(client_);
    banner_->setObjectName("message");
    banner_->setWordWrap(true);
    // A report, never in the way: clicks go through to the controls below.
    banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    banner_->setAutoFillBackground(true);
    banner_->setMargin(6);
    QPalette banner_palette = banner_->palette();
    banner_palette.setColor(QPalette::Window, QColor(255, 255, 192));
    banner_palette.setColor(QPalette::WindowText, QColor(160, 0, 0));
    banner_->setPalette(banner_palette);
    QFont banner_font = font();
    banner_font.setPointSizeF(11);
    banner_->setFont(banner_font);
  }

  struct Entry {
    const ControlLayout* layout = nullptr;
    QWidget* widget = nullptr;
    std::string caption;
    // Tab controls.
    QTabBar* tab_bar = nullptr;
    std::vector<QWidget*> pages;
    int selected_tab = 0;
  };

  // Qt must never see an exception: whatever a handler lets through is shown.
  template <typename Action>
  void Run(Action&& action) {
    try {
      action();
    } catch (const std::exception& e) {
      ShowMessage(FailureMessage(e));
    } catch (...) {
      ShowMessage("Internal error: an unknown exception");
    }
  }

  Entry& Get(const ControlId& id) {
    return const_cast<Entry&>(std::as_const(*this).Get(id));
  }
  const Entry& Get(const ControlId& id) const {
    const auto found = entries_.find(id.Text());
    if (found == entries_.end()) {
      throw ToolkitError("Window " + layout_.name + " has no control " +
                         id.Text());
    }
    return found->second;
  }

  QWidget* FocusWidget(const Entry& entry) const {
    return entry.tab_bar != nullptr ? entry.tab_bar : entry.widget;
  }

  bool CanTakeFocus(QWidget* widget) const {
    return widget->focusPolicy() != Qt::NoFocus && widget->isEnabledTo(this) &&
           widget->isEnabled() && widget->isVisibleTo(this);
  }

  QWidget* ParentOf(const ControlLayout& control) {
    if (control.container.name.empty()) return client_;
    Entry& parent = Get(control.container);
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

  void Build(const ControlLayout& control) {
    QWidget* parent = ParentOf(control);
    Entry entry;
    entry.layout = &control;
    entry.caption = control.caption;
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Sunken);
        widget = frame;
        break;
      }
      case ControlKind::kLabel: {
        auto* label =
            new QLabel(QString::fromStdString(control.caption), parent);
        label->setWordWrap(true);
        label->setAlignment(ToQt(control.alignment) | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::kTextField: {
        auto* edit = new QLineEdit(parent);
        // A new field already has Qt's longest text (32767), no text and
        // left alignment; each of these calls makes it lay out its text again,
        // so only what differs is set.
        if (control.max_length > 0) {
          edit->setMaxLength(static_cast<int>(control.max_length));
        }
        if (!control.caption.empty()) {
          edit->setText(QString::fromStdString(control.caption));
        }
        if (control.alignment != Alignment::kLeft) {
          edit->setAlignment(ToQt(control.alignment) | Qt::AlignVCenter);
        }
        edit->installEventFilter(this);
        key_owner_[edit] = control.id;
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
          button->setText(
              QString::fromStdString(control.caption).replace("&", "&&"));
        }
        const ControlId id = control.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
          Run([&] { DeliverClick(handler_, *this, id); });
        });
        widget = button;
        break;
      }
      case ControlKind::kTabControl:
        widget = BuildTabControl(control, parent, entry);
        break;
    }
    entry.widget = widget;
    widget->setObjectName(QString::fromStdString(control.id.Text()));
    widget->setGeometry(QtToolkit::ToPixels(control.left),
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
    widget->setEnabled(control.enabled);
    if (!control.visible) widget->hide();
    const bool in_tab_order = layout_.TabIndex(control.id).has_value();
    const bool takes_focus =
        in_tab_order && (control.kind == ControlKind::kTextField ||
                         control.kind == ControlKind::kButton);
    widget->setFocusPolicy(takes_focus ? Qt::StrongFocus : Qt::NoFocus);
    if (entry.tab_bar != nullptr) {
      entry.tab_bar->setFocusPolicy(in_tab_order ? Qt::StrongFocus
                                                 : Qt::NoFocus);
    }
    entries_.emplace(control.id.Text(), std::move(entry));
  }

  // A tab row over a panel, and one page per tab covering the whole control,
  // so that the controls on a page are placed from the control's corner.
  QWidget* BuildTabControl(const ControlLayout& control, QWidget* parent,
                           Entry& entry) {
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
    entry.selected_tab = control.selected_tab;
    bar->setCurrentIndex(control.selected_tab);
    for (size_t i = 0; i < entry.pages.size(); ++i) {
      entry.pages[i]->setVisible(static_cast<int>(i) == control.selected_tab);
    }
    const ControlId id = control.id;
    connect(bar, &QTabBar::tabBarClicked, this,
            [this, id](int index) { PickTab(id, index); });
    connect(bar, &QTabBar::currentChanged, this, [this, id](int index) {
      if (index != Get(id).selected_tab) PickTab(id, index);
    });
    return box;
  }

  void PickTab(const ControlId& id, int index) {
    Entry& entry = Get(id);
    if (index < 0 || index >= static_cast<int>(entry.pages.size())) return;
    const int previous = entry.selected_tab;
    entry.selected_tab = index;
    entry.tab_bar->setCurrentIndex(index);
    for (size_t i = 0; i < entry.pages.size(); ++i) {
      entry.pages[i]->setVisible(static_cast<int>(i) == index);
    }
    entry.tab_bar->setFocus(Qt::MouseFocusReason);
    Run([&] { DeliverTabClick(handler_, *this, id, previous); });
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

  std::vector<QWidget*> TabOrder() const {
    std::vector<QWidget*> widgets;
    for (const ControlLayout* row : layout_.TabOrder()) {
      widgets.push_back(FocusWidget(Get(row->id)));
    }
    return widgets;
  }

  void SetTabOrder() {
    const std::vector<QWidget*> order = TabOrder();
    for (size_t i = 1; i < order.size(); ++i) {
      QWidget::setTabOrder(order[i - 1], order[i]);
    }
  }

  void FocusFirstInTabOrder() {
    for (QWidget* widget : TabOrder()) {
      if (CanTakeFocus(widget)) {
        widget->setFocus(Qt::TabFocusReason);
        return;
      }
    }
  }

  const FormLayout& layout_;
  FormHandler& handler_;
  std::map<std::string, Entry> entries_;
  std::map<QObject*, ControlId> key_owner_;
  QLabel* banner_ = nullptr;
  QWidget* client_ = nullptr;
  int frame_ = 0;  // pixels of drawn frame around the client area
  bool unloaded_ = false;
};

}  // namespace

QtToolkit::QtToolkit() { EnsureApplication(); }

int QtToolkit::ToPixels(int twips) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
  return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

void QtToolkit::ShowModal(const FormLayout& layout, FormHandler& handler) {
  EnsureApplication();
  QtWindow window(layout, handler);
  DeliverLoad(handler, window);
  if (window.unloaded()) return;
  OpenWindowList().push_back(&window);
  struct Pop {
    ~Pop() { OpenWindowList().pop_back(); }
  } pop;
  window.Open();
}

void QtToolkit::ShowMessageBox(std::string_view text) {
  EnsureApplication();
  // Owned by the innermost open window, which stays open behind it.
  const std::vector<QDialog*>& open = OpenWindowList();
  QMessageBox box(QMessageBox::NoIcon, QString(),
                  QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                  QMessageBox::Ok, open.empty() ? nullptr : open.back());
  box.setObjectName("MessageBox");
  box.exec();
}

std::vector<QDialog*> QtToolkit::OpenWindows() { return OpenWindowList(); }

QWidget* QtToolkit::ControlWidget(QDialog* window, const ControlId& id) {
  return window->findChild<QWidget*>(QString::fromStdString(id.Text()));
}

std::shared_ptr<Toolkit> MakeQtToolkit() {
  return std::make_shared<QtToolkit>();
}

}  // namespace kelmacc::ui
