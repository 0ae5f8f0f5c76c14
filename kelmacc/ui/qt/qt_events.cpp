// The window's events turned into user actions on its state, and each
// change of the state painted on the widgets.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <string>

#include "kelmacc/ui/qt/qt_toolkit.h"
#include "kelmacc/ui/qt/qt_window.h"

namespace kelmacc::ui::qt {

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

// The client area follows a sizable window; the controls keep their places.
void QtWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (client_ != nullptr) {
    client_->setGeometry(frame_, frame_, width() - 2 * frame_,
                         height() - 2 * frame_);
  }
}
// The drawn frame: a raised edge, as a sizable frame looks.
void QtWindow::paintEvent(QPaintEvent* event) {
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
Qt::Edges QtWindow::FrameEdges(const QPoint& at) const {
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
void QtWindow::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges edges = FrameEdges(event->position().toPoint());
  if (edges && event->button() == Qt::LeftButton && windowHandle()) {
    windowHandle()->startSystemResize(edges);
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}
void QtWindow::mouseMoveEvent(QMouseEvent* event) {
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
void QtWindow::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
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
bool QtWindow::focusNextPrevChild(bool next) {
  if (painting_ > 0) return true;
  focus_reason_ = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  Act([&] { state_.KeyDown(kKeyTab, next ? 0 : kShiftMask); });
  focus_reason_ = Qt::OtherFocusReason;
  return true;
}
// Closed by a means of the system (the close box): Qt's close event calls
// this, and so would anything else that rejects the dialog.
void QtWindow::reject() {
  Act([&] { state_.CloseBySystem(); });
}
bool QtWindow::eventFilter(QObject* watched, QEvent* event) {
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
// Active again after a nested window or box over it closed: the focus
// goes back to the control the state gives it, whatever the platform
// restored.
void QtWindow::Reactivate() {
  activateWindow();
  PaintFocus();
}
// Painter: copies the state's changes to the widgets.
void QtWindow::ControlChanged(size_t row, unsigned changes) {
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
void QtWindow::FocusChanged(std::optional<size_t>) { PaintFocus(); }

void QtWindow::MessageChanged() {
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
void QtWindow::Unloaded() { done(QDialog::Accepted); }

void QtWindow::PaintText(size_t row) {
  const Painting painting(*this);
  const QString text = QString::fromStdString(state_.Text(row));
  QWidget* widget = widgets_[row].widget;
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    if (edit->text() != text) edit->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  }
}
void QtWindow::PaintSelectedTab(size_t row) {
  const Painting painting(*this);
  Widgets& entry = widgets_[row];
  const int tab = state_.SelectedTab(row);
  entry.tab_bar->setCurrentIndex(tab);
  for (size_t i = 0; i < entry.pages.size(); ++i) {
    entry.pages[i]->setVisible(static_cast<int>(i) == tab);
  }
}
// The native focus where the state has it.
void QtWindow::PaintFocus() {
  const Painting painting(*this);
  if (const std::optional<size_t> row = state_.focus_row()) {
    FocusWidget(*row)->setFocus(focus_reason_);
  } else if (QWidget* focused = focusWidget()) {
    focused->clearFocus();
  }
}
}  // namespace kelmacc::ui::qt
