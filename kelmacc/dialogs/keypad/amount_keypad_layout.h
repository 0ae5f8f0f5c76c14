// The design settings of the amount keypad, MNQTY.
#ifndef KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_LAYOUT_H_
#define KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_LAYOUT_H_

#include "kelmacc/ui/form.h"

namespace kelmacc::amount_keypad {

// Controls the handlers name.
inline const ui::ControlId kAmount{"CTXT"};
inline const ui::ControlId kClear{"Command1"};
inline const ui::ControlId kCross{"PCLEAR"};
inline const ui::ControlId kTick{"POK"};
inline const ui::ControlId kFirstField{"Txt"};
inline ui::ControlId Digit(int index) { return {"TBUT", index}; }

const ui::FormLayout& Layout();

}  // namespace kelmacc::amount_keypad

#endif  // KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_LAYOUT_H_
