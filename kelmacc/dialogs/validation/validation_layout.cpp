/*
 * Holds the fixed design of the validation window as one table of data and hands it out by
 * reference. ValidationWindow::ShowModal passes that reference to the toolkit, and the events that
 * come back are matched against control ids from the shared header, so a row's id is what ties a
 * control to its handler. Rows nest through their container: the tab control holds the card-entry
 * frames, while the details and error panels sit directly in the window. What changes while the
 * window is open is set on the form and not in this table.
 */
#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::validation {
namespace {

using enum ui::ControlKind;
using ui::Alignment;
using ui::ColorSetting;
using ui::ControlId;
using ui::Font;
using ui::FormLayout;
using ui::Picture;

// These constants have constructors that may run at program start, as may the ids in the header.
// Build reads them at the first call of Layout, so a call from another source file's static
// initialiser could find them not yet constructed.
const Font kWindowFont{"Tahoma", 15.75, true};
const Font kSmallBold{"Tahoma", 9.75, true};
const Font kLabelFont{"Tahoma", 11.25, true};
const Font kFieldFont{"Tahoma", 12, true};
// Besides the digit buttons, the message on the red error panel uses this font, so a change made
// for the keypad also changes how that message fits its 5055 x 1095 label.
const Font kDigitFont{"Tahoma", 24, true};
const Font kVersionFont{"Tahoma", 8.25, false};
// Background of TXT(0) to TXT(4), the fields that a lookup fills and ClearDetailFields empties.
const ColorSetting kLightYellow = ColorSetting::Rgb(255, 255, 192);
// Given to both the error panel and its label; the two must stay equal or the label shows as a box
// on the panel.
const ColorSetting kRed = ColorSetting::Rgb(255, 0, 0);
const ColorSetting kWhite = ColorSetting::Rgb(255, 255, 255);
// Sets TXT(5), the value to deduct, apart from the yellow lookup fields: it is filled when the
// window loads and from the amount keypad, and a lookup leaves it alone.
const ColorSetting kButtonFace = ColorSetting::ButtonFace();
constexpr Alignment kCentred = Alignment::kCenter;
// For the money fields TXT(3), TXT(4) and TXT(5), so that their decimals line up at the right
// edge.
constexpr Alignment kRight = Alignment::kRight;

// The id without a name stands for the window itself: rows with this container are placed in the
// window's own coordinates.
const ControlId kWindow;
// The frames are named here and not in the header because no handler refers to them; they serve as
// containers only.
const ControlId kFrame1{"Frame1"};
// Holds the digit grid. Columns start at 120, 1560 and 3000, a step of 1440 (width 1335 plus a gap
// of 105); rows are 1200 apart (height 1095 plus 105). The look-up button fills the two columns
// beside 0: 1560 + 2775 = 4335, the right edge of the third column.
const ControlId kFrame4{"Frame4"};
const ControlId kFrame5{"Frame5"};

// The details and error panels share one rectangle, so exactly one should be visible; the error
// panel starts hidden and LookUpCard swaps them. The message area is in window coordinates and
// must move with the details panel: left 5400 + 120 = 5520, and top 4560 lies just under TXT(5),
// which ends at 240 + 3600 + 645 = 4485. Save starts disabled until a lookup or a changed value
// meets the Save rule. A new control that takes the focus needs a row and a place in tab_order;
// the disabled TXT fields have none. Designated initialisers must keep the order in which the
// members are declared.
FormLayout Build() {
  FormLayout form{
      .name = "MNACC",
      .caption = "Validation",
      .client_width = 10755,
      .client_height = 7995,
      .font = kWindowFont,
      .title_bar = true,
      .control_box = false,
      .border = FormLayout::Border::kFixed,
      .centered = true,
      // The empty part of the details panel, below the value to deduct.
      .message_area = FormLayout::Area{5520, 4560, 5055, 1815},
  };
  // One row a control, in the order of the window's layout table. Positions
  // are left, top within the container; sizes width x height; all in twips.
  // clang-format off
  form.controls = {
      {.id = kTabs, .kind = kTabControl, .container = kWindow, .left = 0, .top = 0, .width = 5175, .height = 7695, .font = kWindowFont, .tabs = {"MSR Slot", "Keypad", "Touch Card"}, .selected_tab = kKeypadTab},
      {.id = kFrame1, .kind = kFrame, .container = kTabs, .tab_page = kReaderTab, .left = 240, .top = 480, .width = 4695, .height = 6255},
      {.id = {"LBL", 0}, .kind = kLabel, .container = kFrame1, .caption = "Swipe your Card Now...", .left = 240, .top = 2520, .width = 4335, .height = 495, .alignment = kCentred},
      {.id = kFrame4, .kind = kFrame, .container = kTabs, .tab_page = kKeypadTab, .left = 240, .top = 480, .width = 4455, .height = 6255},
      {.id = kFrame5, .kind = kFrame, .container = kFrame4, .left = 120, .top = 360, .width = 4215, .height = 855, .font = kSmallBold},
      {.id = kCardNo, .kind = kTextField, .container = kFrame5, .left = 120, .top = 240, .width = 3135, .height = 495, .max_length = 15},
      {.id = kClearCard, .kind = kButton, .container = kFrame5, .caption = "X", .left = 3360, .top = 240, .width = 735, .height = 495, .font = kSmallBold},
      {.id = Digit(0), .kind = kButton, .container = kFrame4, .caption = "0", .left = 120, .top = 5040, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(1), .kind = kButton, .container = kFrame4, .caption = "1", .left = 120, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(2), .kind = kButton, .container = kFrame4, .caption = "2", .left = 1560, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(3), .kind = kButton, .container = kFrame4, .caption = "3", .left = 3000, .top = 3840, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(4), .kind = kButton, .container = kFrame4, .caption = "4", .left = 120, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(5), .kind = kButton, .container = kFrame4, .caption = "5", .left = 1560, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(6), .kind = kButton, .container = kFrame4, .caption = "6", .left = 3000, .top = 2640, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(7), .kind = kButton, .container = kFrame4, .caption = "7", .left = 120, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(8), .kind = kButton, .container = kFrame4, .caption = "8", .left = 1560, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = Digit(9), .kind = kButton, .container = kFrame4, .caption = "9", .left = 3000, .top = 1440, .width = 1335, .height = 1095, .font = kDigitFont},
      {.id = kLookUp, .kind = kButton, .container = kFrame4, .left = 1560, .top = 5025, .width = 2775, .height = 1095, .picture = Picture::kGreenTick},
      {.id = kDetails, .kind = kFrame, .container = kWindow, .left = 5400, .top = 240, .width = 5295, .height = 6255},
      {.id = {"LBL", 1}, .kind = kLabel, .container = kDetails, .caption = "Account ID", .left = 120, .top = 360, .width = 1935, .height = 375, .font = kLabelFont},
      {.id = Txt(0), .kind = kTextField, .container = kDetails, .left = 1560, .top = 360, .width = 2175, .height = 405, .font = kFieldFont, .back_color = kLightYellow, .enabled = false},
      {.id = {"LBL", 2}, .kind = kLabel, .container = kDetails, .caption = "Name", .left = 120, .top = 840, .width = 1335, .height = 375, .font = kLabelFont},
      {.id = Txt(1), .kind = kTextField, .container = kDetails, .left = 1560, .top = 840, .width = 3615, .height = 405, .font = kFieldFont, .back_color = kLightYellow, .enabled = false},
      {.id = {"LBL", 3}, .kind = kLabel, .container = kDetails, .caption = "Allow.Type", .left = 120, .top = 1320, .width = 1455, .height = 375, .font = kLabelFont},
      {.id = Txt(2), .kind = kTextField, .container = kDetails, .left = 1560, .top = 1320, .width = 975, .height = 405, .font = kFieldFont, .back_color = kLightYellow, .enabled = false},
      {.id = {"LBL", 4}, .kind = kLabel, .container = kDetails, .caption = "Credit Limit", .left = 120, .top = 1800, .width = 1455, .height = 375, .font = kLabelFont},
      {.id = Txt(3), .kind = kTextField, .container = kDetails, .left = 1560, .top = 1800, .width = 2175, .height = 405, .font = kFieldFont, .back_color = kLightYellow, .alignment = kRight, .enabled = false},
      {.id = {"LBL", 6}, .kind = kLabel, .container = kDetails, .caption = "Balance", .left = 120, .top = 2280, .width = 1335, .height = 375, .font = kLabelFont},
      {.id = Txt(4), .kind = kTextField, .container = kDetails, .left = 1560, .top = 2280, .width = 2175, .height = 405, .font = kFieldFont, .back_color = kLightYellow, .alignment = kRight, .enabled = false},
      {.id = {"LBL", 7}, .kind = kLabel, .container = kDetails, .caption = "Deducted Value", .left = 120, .top = 3240, .width = 2655, .height = 375, .font = kLabelFont},
      {.id = Txt(5), .kind = kTextField, .container = kDetails, .left = 120, .top = 3600, .width = 4335, .height = 645, .back_color = kButtonFace, .alignment = kRight, .enabled = false},
      {.id = kChangeAmount, .kind = kButton, .container = kDetails, .caption = "...", .left = 4560, .top = 3600, .width = 615, .height = 615},
      {.id = kErrorPanel, .kind = kFrame, .container = kWindow, .left = 5400, .top = 240, .width = 5295, .height = 6255, .back_color = kRed, .visible = false},
      {.id = {"Label1"}, .kind = kLabel, .container = kErrorPanel, .caption = "Account No Found !!!", .left = 120, .top = 2640, .width = 5055, .height = 1095, .font = kDigitFont, .fore_color = kWhite, .back_color = kRed, .alignment = kCentred},
      {.id = kCloseError, .kind = kButton, .container = kErrorPanel, .caption = "Close", .left = 600, .top = 3360, .width = 4335, .height = 855},
      {.id = kSave, .kind = kButton, .container = kWindow, .left = 6000, .top = 6600, .width = 2295, .height = 1095, .enabled = false, .picture = Picture::kGreenTick},
      {.id = kExit, .kind = kButton, .container = kWindow, .left = 8415, .top = 6600, .width = 2295, .height = 1095, .picture = Picture::kRedCross},
      {.id = kReaderCardNo, .kind = kTextField, .container = kWindow, .left = 120, .top = 4560, .width = 615, .height = 495},
      {.id = {"Label2"}, .kind = kLabel, .container = kWindow, .caption = "20131213", .left = 0, .top = 7680, .width = 735, .height = 255, .font = kVersionFont},
  };
  // The controls that take the keyboard focus, first to last.
  form.tab_order = {kTabs, kCardNo, kClearCard, kLookUp, Digit(9), Digit(8), Digit(7), Digit(6), Digit(5), Digit(4), Digit(3), Digit(2), Digit(1), Digit(0), kExit, kSave, kCloseError, kChangeAmount, kReaderCardNo};
  // clang-format on
  return form;
}

}  // namespace

// The reference stays valid until the program ends, so a caller may keep it while its window is
// open.
const ui::FormLayout& Layout() {
  // Built at the first call and then shared by every window on every thread. The language makes
  // this initialisation happen once even when two threads arrive together, and since the object is
  // const afterwards, reading it needs no lock.
  static const ui::FormLayout layout = Build();
  return layout;
}

}  // namespace kelmacc::validation
