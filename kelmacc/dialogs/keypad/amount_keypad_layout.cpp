/*
 * Describes the keypad window as plain data that the toolkit turns into a form. Build fills one
 * FormLayout, and Layout hands the same object to each caller. The ids set here are the ones the
 * click handler compares against, so a control renamed in one place must be renamed in both.
 */
#include "kelmacc/dialogs/keypad/amount_keypad_layout.h"

namespace kelmacc::amount_keypad {
namespace {

using enum ui::ControlKind;
using ui::ControlId;
using ui::Font;
using ui::FormLayout;
using ui::Picture;

const Font kWindowFont{"Tahoma", 14.25, true};
const Font kSmallBold{"Tahoma", 9.75, true};
const Font kDigitFont{"Tahoma", 24, true};

// The default ControlId stands for the window itself as a container; Frame1 and kFirstField sit
// directly on it.
const ControlId kWindow;
const ControlId kFrame1{"Frame1"};
const ControlId kFrame2{"Frame2"};

// Keys stand on a grid 1440 twips across (1335 wide plus a gap of 105) and 1200 down (1095 plus
// 105), which gives the lefts 120, 1560 and 3000. Offsets add up through the containers: kAmount
// is 120 + 120 + 75 = 315 twips from the window's left edge. A digit's caption is also the text it
// enters, so caption and index must agree. Fifteen characters admit 999999999999999, more than
// Currency holds, so the tick has to handle overflow.
FormLayout Build() {
  FormLayout form{
      .name = "MNQTY",
      .caption = "",
      .client_width = 4605,
      .client_height = 6315,
      .font = kWindowFont,
      .title_bar = false,
      .control_box = false,
      .border = FormLayout::Border::kSizable,
      .centered = true,
  };
  // One row a control, in the order of the window's layout table. Positions
  // are left, top within the container; sizes width x height; all in twips.
  // clang-format off
  form.controls = {
      {.id = kFrame1, .kind = kFrame, .container = kWindow, .left = 75, .top = 0, .width = 4455, .height = 6255},
      {.id = kFrame2, .kind = kFrame, .container = kFrame1, .left = 120, .top = 360, .width = 4215, .height = 855, .font = kSmallBold},
      {.id = kAmount, .kind = kTextField, .container = kFrame2, .left = 120, .top = 240, .width = 3135, .height = 495, .max_length = 15},
      {.id = kClear, .kind = kButton, .container = kFrame2, .caption = "X", .left = 3360, .top = 240, .width = 735, .height = 495, .font = kSmallBold},
      {.id = Digit(0), .kind = kButton, .container = kFrame1, .caption = "0", .left = 1560, .top = 5040, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(1), .kind = kButton, .container = kFrame1, .caption = "1", .left = 120, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(2), .kind = kButton, .container = kFrame1, .caption = "2", .left = 1560, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(3), .kind = kButton, .container = kFrame1, .caption = "3", .left = 3000, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(4), .kind = kButton, .container = kFrame1, .caption = "4", .left = 120, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(5), .kind = kButton, .container = kFrame1, .caption = "5", .left = 1560, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(6), .kind = kButton, .container = kFrame1, .caption = "6", .left = 3000, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(7), .kind = kButton, .container = kFrame1, .caption = "7", .left = 120, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(8), .kind = kButton, .container = kFrame1, .caption = "8", .left = 1560, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(9), .kind = kButton, .container = kFrame1, .caption = "9", .left = 3000, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = kCross, .kind = kButton, .container = kFrame1, .left = 120, .top = 5040, .width = 1335, .height = 1095, .picture = Picture::kRedCross},
      {.id = kTick, .kind = kButton, .container = kFrame1, .left = 3000, .top = 5025, .width = 1335, .height = 1095, .picture = Picture::kGreenTick},
      {.id = kFirstField, .kind = kTextField, .container = kWindow, .left = 0, .top = 105, .width = 240, .height = 465},
  };
  // The controls that take the keyboard focus, first to last.
  form.tab_order = {kFirstField, kAmount, kClear, kTick, kCross, Digit(9), Digit(8), Digit(7), Digit(6), Digit(5), Digit(4), Digit(3), Digit(2), Digit(1), Digit(0)};
  // clang-format on
  return form;
}

}  // namespace

const ui::FormLayout& Layout() {
  // Made at the first call and shared by all threads, which C++ initializes once even when calls
  // coincide. The reference stays valid until the program ends, and nothing may change the layout.
  static const ui::FormLayout layout = Build();
  return layout;
}

}  // namespace kelmacc::amount_keypad
