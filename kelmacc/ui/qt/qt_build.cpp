// The widgets of a window, made from its layout and its state: one making
// function per control kind (QtWindow::MakingOf), then what every control
// shares (place, font, colours, enabled and visible states, focus policy).
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <optional>
#include <string>

#include "kelmacc/ui/pictures/green_tick.xpm"
#include "kelmacc/ui/pictures/red_cross.xpm"
#include "kelmacc/ui/qt/qt_toolkit.h"
#include "kelmacc/ui/qt/qt_window.h"

namespace kelmacc::ui::qt {
namespace {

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

// A disabled field's text and background stay as an enabled one's.
void ReadableDisabledFields(QPalette& palette) {
  palette.setColor(QPalette::Disabled, QPalette::Text,
                   palette.color(QPalette::Active, QPalette::Text));
  palette.setColor(QPalette::Disabled, QPalette::Base,
                   palette.color(QPalette::Active, QPalette::Base));
}

}  // namespace

QFont MakeFont(const Font& font) {
  QFont qfont = QApplication::font();
  if (font.face.empty()) return qfont;
  qfont.setFamily(QString::fromStdString(font.face));
  qfont.setPointSizeF(font.points);
  qfont.setBold(font.bold);
  return qfont;
}

const QIcon& PictureIcon(Picture picture) {
  static QPointer<PictureCache> cache;
  if (cache.isNull()) {
    cache = new PictureCache;
    cache->setParent(QCoreApplication::instance());
  }
  return cache->Icon(picture);
}

TabRow::TabRow(int width, QWidget* parent) : QTabBar(parent), width_(width) {
  setStyle(TabRowStyle());
}

// Qt asks for every tab's size many times while it lays the row out; the
// height is the same for every tab (one line of the row's font), so the
// style is asked for it once, and again after a font or style change.
QSize TabRow::tabSizeHint(int index) const {
  if (height_ < 0) height_ = QTabBar::tabSizeHint(index).height();
  return QSize(count() > 0 ? width_ / count() : 0, height_);
}

void TabRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange ||
      event->type() == QEvent::StyleChange) {
    height_ = -1;
  }
  QTabBar::changeEvent(event);
}

QSize TabRow::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

void TabRow::paintEvent(QPaintEvent* event) {
  QTabBar::paintEvent(event);
  // The window's focus widget, active or not: the window that opens with
  // the focus on its tabs shows it before the window manager activates it.
  if (window()->focusWidget() != this || currentIndex() < 0) return;
  QPainter painter(this);
  const QRect tab = tabRect(currentIndex()).adjusted(3, 3, -4, -4);
  QPen dotted(palette().color(QPalette::WindowText), 1, Qt::DotLine);
  painter.setPen(dotted);
  painter.drawRect(tab);
  painter.fillRect(QRect(tab.left() + 4, tab.bottom() - 3, tab.width() - 8, 3),
                   palette().color(QPalette::Highlight));
}

void TabRow::focusInEvent(QFocusEvent* event) {
  QTabBar::focusInEvent(event);
  update();
}

void TabRow::focusOutEvent(QFocusEvent* event) {
  QTabBar::focusOutEvent(event);
  update();
}

QtWindow::QtWindow(const FormLayout& layout, FormHandler& handler)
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

QtWindow::~QtWindow() { state_.SetPainter(nullptr); }

// One row per control kind.
const QtWindow::ControlMaking& QtWindow::MakingOf(ControlKind kind) {
  static const ControlMaking kFrameMaking{&QtWindow::MakeFrame, false};
  static const ControlMaking kLabelMaking{&QtWindow::MakeLabel, false};
  static const ControlMaking kTextFieldMaking{&QtWindow::MakeTextField, true};
  static const ControlMaking kButtonMaking{&QtWindow::MakeButton, true};
  static const ControlMaking kTabControlMaking{&QtWindow::MakeTabControl, true};
  switch (kind) {
    case ControlKind::kFrame:
      return kFrameMaking;
    case ControlKind::kLabel:
      return kLabelMaking;
    case ControlKind::kTextField:
      return kTextFieldMaking;
    case ControlKind::kButton:
      return kButtonMaking;
    case ControlKind::kTabControl:
      break;
  }
  return kTabControlMaking;
}

// A control's widget as the state has it when the window loads; user
// input on it goes to the state.
void QtWindow::Build(size_t row) {
  const ControlLayout& control = state_.RowLayout(row);
  QWidget* parent = ParentOf(control);
  Widgets& entry = widgets_[row];
  const ControlMaking& making = MakingOf(control.kind);
  QWidget* widget = (this->*making.make)(row, parent, entry);
  entry.widget = widget;
  widget->setObjectName(QString::fromStdString(control.id.Text()));
  widget->setGeometry(
      QtToolkit::ToPixels(state_.Left(row)), QtToolkit::ToPixels(control.top),
      QtToolkit::ToPixels(control.width), QtToolkit::ToPixels(control.height));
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
  const bool focusable = making.focusable;
  focus_widget->setFocusPolicy(in_tab_order && focusable ? Qt::StrongFocus
                                                         : Qt::NoFocus);
  if (focusable) {
    focus_widget->installEventFilter(this);
    controls_.emplace(focus_widget, row);
  }
}

QWidget* QtWindow::MakeFrame(size_t row, QWidget* parent, Widgets&) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(state_.HasBorder(row) ? QFrame::Box : QFrame::NoFrame);
  frame->setFrameShadow(QFrame::Sunken);
  return frame;
}

QWidget* QtWindow::MakeLabel(size_t row, QWidget* parent, Widgets&) {
  const ControlLayout& control = state_.RowLayout(row);
  const QString text = QString::fromStdString(state_.Text(row));
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(ToQt(control.alignment) | Qt::AlignTop);
  return label;
}

QWidget* QtWindow::MakeTextField(size_t row, QWidget* parent, Widgets&) {
  const ControlLayout& control = state_.RowLayout(row);
  const QString text = QString::fromStdString(state_.Text(row));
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
  return edit;
}

QWidget* QtWindow::MakeButton(size_t row, QWidget* parent, Widgets&) {
  const ControlLayout& control = state_.RowLayout(row);
  const QString text = QString::fromStdString(state_.Text(row));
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
  return button;
}

// A tab row over a panel, and one page per tab covering the whole control,
// so that the controls on a page are placed from the control's corner.
QWidget* QtWindow::MakeTabControl(size_t row, QWidget* parent, Widgets& entry) {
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
  connect(bar, &QTabBar::tabBarClicked, this,
          [this, row](int index) { Act([&] { state_.PickTab(row, index); }); });
  connect(bar, &QTabBar::currentChanged, this, [this, row](int index) {
    Act([&] {
      if (index == state_.SelectedTab(row)) return;
      if (!state_.PickTab(row, index)) PaintSelectedTab(row);
    });
  });
  return box;
}
QWidget* QtWindow::ParentOf(const ControlLayout& control) {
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
// The widget that takes the keyboard focus for a control.
QWidget* QtWindow::FocusWidget(size_t row) const {
  const Widgets& entry = widgets_[row];
  return entry.tab_bar != nullptr ? entry.tab_bar : entry.widget;
}
// The colours of a text field, and of any other control that has colours
// of its own; the others keep the palette they inherit (a palette set on
// every widget makes each showing and its first frame markedly slower).
void QtWindow::ApplyColors(const ControlLayout& control, QWidget* widget) {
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
      palette.setColor(group, field ? QPalette::Base : QPalette::Window, *back);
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
// The report of a failed handler, made when the first one is shown: most
// showings never need it.
void QtWindow::MakeBanner() {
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
}  // namespace kelmacc::ui::qt
