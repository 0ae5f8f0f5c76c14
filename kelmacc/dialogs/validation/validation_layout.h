// The design settings of the "Validation" window, MNACC.
#ifndef KELMACC_DIALOGS_VALIDATION_VALIDATION_LAYOUT_H_
#define KELMACC_DIALOGS_VALIDATION_VALIDATION_LAYOUT_H_

#include "kelmacc/ui/form.h"

namespace kelmacc::validation {

// Controls the handlers name.
inline const ui::ControlId kTabs{"SSTab1"};
inline const ui::ControlId kCardNo{"CARDNO"};
inline const ui::ControlId kReaderCardNo{"MsrCardNo"};
inline const ui::ControlId kClearCard{"TDEL"};
inline const ui::ControlId kLookUp{"POK"};
inline const ui::ControlId kDetails{"FrmDet"};
inline const ui::ControlId kErrorPanel{"ErrFrm"};
inline const ui::ControlId kCloseError{"CCLOSE"};
inline const ui::ControlId kChangeAmount{"Command1"};
inline const ui::ControlId kSave{"CSAVE", 2};
inline const ui::ControlId kExit{"CEXIT", 2};
inline constexpr int kDetailFieldCount = 6;
inline constexpr int kValueToDeduct = 5;  // TXT(5)
inline constexpr int kBalance = 4;        // TXT(4)
inline ui::ControlId Txt(int index) { return {"TXT", index}; }
inline ui::ControlId Digit(int index) { return {"TBUT", index}; }

// Tabs of SSTab1.
inline constexpr int kReaderTab = 0;  // "MSR Slot"
inline constexpr int kKeypadTab = 1;  // "Keypad"
inline constexpr int kTouchTab = 2;   // "Touch Card"

// Where MsrCardNo moves when the window loads: outside the visible area.
inline constexpr int kHiddenLeft = -10000;

const ui::FormLayout& Layout();

}  // namespace kelmacc::validation

#endif  // KELMACC_DIALOGS_VALIDATION_VALIDATION_LAYOUT_H_
