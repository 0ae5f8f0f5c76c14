// The Qt 6 Widgets backend of the form model.
//
// Builds each window from its layout table (twips at the screen's logical DPI,
// 1440 to the inch; Tahoma from Debian's fonts-wine where the system has
// none) and the window's state (FormState, which keeps the window rules),
// turns the widgets' events into user actions on that state, and copies each
// change of the state to the widgets. Differences from Qt's defaults that
// the windows rely on: no button is a default or auto-default button and Esc
// rejects nothing, so Enter and Esc press nothing; Tab walks the state's tab
// order, not Qt's focus chain; windows without a control box have no close
// button; keys go only to the focused widget; a disabled field's text stays
// readable.
//
// Works in a host that is not a Qt program: the application object is created
// on first use when there is none. Windows belong to the thread that owns the
// application object; a call from any other thread fails with a
// kelmacc::Error.
#ifndef KELMACC_UI_QT_QT_TOOLKIT_H_
#define KELMACC_UI_QT_QT_TOOLKIT_H_

#include <memory>
#include <string_view>
#include <vector>

#include "kelmacc/ui/form.h"

class QDialog;
class QWidget;

namespace kelmacc::ui {

class QtToolkit : public Toolkit {
 public:
  // Creates the application object if there is none. Throws kelmacc::Error
  // when it cannot (no display) or when called on a thread that does not own
  // an existing one.
  QtToolkit();

  void ShowModal(const FormLayout& layout, FormHandler& handler) override;
  void ShowMessageBox(std::string_view text) override;

  // The windows now open, innermost last (for tests and the screenshot tool).
  static std::vector<QDialog*> OpenWindows();
  // The widget of a control in an open window: its object name is the
  // control's text, "TXT(5)".
  static QWidget* ControlWidget(QDialog* window, const ControlId& id);
  // Pixels for twips at the screen's logical DPI, and back.
  static int ToPixels(int twips);
  static int ToTwips(int pixels);
};

// The factory the process-wide default uses on Linux.
std::shared_ptr<Toolkit> MakeQtToolkit();

}  // namespace kelmacc::ui

#endif  // KELMACC_UI_QT_QT_TOOLKIT_H_
