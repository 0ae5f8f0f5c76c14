/*
 * Describes the validation window as data: a tab control on the left for entering a card number, a
 * details panel on the right, and the save and exit buttons below that panel. Build() fills one
 * flat list of controls in which each entry names its parent, and places are measured from that
 * parent. Layout() builds the list once and hands out the same read-only object afterwards.
 * Behaviour is not set here beyond the starting state: which tab is selected, and what is hidden
 * or disabled.
 */
#include "dialogs/validation/validation_layout.h"

#include "dialogs/digit_keys.h"

namespace kelmacc::validation {
namespace {

using ui::Alignment;
using ui::ColorSetting;
using ui::ControlId;
using ui::ControlKind;
using ui::ControlLayout;
using ui::Font;
using ui::FormLayout;
using ui::Picture;

// Build() reads these constants during the first Layout() call, so that call belongs after static
// initialization, not in another file's static initializer.
const Font kWindowFont{"Tahoma", 15.75, true};
const Font kSmallBold{"Tahoma", 9.75, true};
const Font kLabelFont{"Tahoma", 11.25, true};
const Font kFieldFont{"Tahoma", 12, true};
const Font kDigitFont{"Tahoma", 24, true};
const ColorSetting kLightYellow = ColorSetting::Rgb(255, 255, 192);
const ColorSetting kRed = ColorSetting::Rgb(255, 0, 0);
const ColorSetting kWhite = ColorSetting::Rgb(255, 255, 255);

FormLayout Build() {
  FormLayout form;
  form.name = "MNACC";
  form.caption = "Validation";
  form.client_width = 10755;
  form.client_height = 7995;
  form.font = kWindowFont;
  form.title_bar = true;
  form.control_box = false;
  form.border = FormLayout::Border::kFixed;
  form.centered = true;
  // The empty part of the details panel, below the value to deduct.
  form.message_area = FormLayout::Area{5520, 4560, 5055, 1815};
  auto& c = form.controls;
  // The default id serves as the parent of controls that stand directly on the window.
  const ControlId window;

  // Tab order: SSTab1, CARDNO, TDEL, POK, TBUT(9)..TBUT(0), CEXIT(2),
  // CSAVE(2), CCLOSE, Command1, MsrCardNo.
  ControlLayout tabs = ui::MakeControl(kTabs, ControlKind::kTabControl, window,
                                       "", 0, 0, 5175, 7695);
  tabs.font = kWindowFont;
  tabs.tabs = {"MSR Slot", "Keypad", "Touch Card"};
  tabs.selected_tab = kKeypadTab;
  tabs.tab_order = 0;
  c.push_back(tabs);

  // Frame1 and Frame4 start at the same point of the tab control; tab_page is what keeps them
  // apart, so a further frame there needs its own page. The controls inside them name the frame as
  // parent and set no page themselves.
  ControlLayout frame1 = ui::MakeControl({"Frame1"}, ControlKind::kFrame, kTabs,
                                         "", 240, 480, 4695, 6255);
  frame1.tab_page = kReaderTab;
  c.push_back(frame1);
  ControlLayout prompt =
      ui::MakeControl({"LBL", 0}, ControlKind::kLabel, {"Frame1"},
                      "Swipe your Card Now...", 240, 2520, 4335, 495);
  prompt.alignment = Alignment::kCenter;
  c.push_back(prompt);

  ControlLayout frame4 = ui::MakeControl({"Frame4"}, ControlKind::kFrame, kTabs,
                                         "", 240, 480, 4455, 6255);
  frame4.tab_page = kKeypadTab;
  c.push_back(frame4);
  ControlLayout frame5 = ui::MakeControl({"Frame5"}, ControlKind::kFrame,
                                         {"Frame4"}, "", 120, 360, 4215, 855);
  frame5.font = kSmallBold;
  c.push_back(frame5);
  ControlLayout card = ui::MakeControl(kCardNo, ControlKind::kTextField,
                                       {"Frame5"}, "", 120, 240, 3135, 495);
  card.max_length = 15;
  card.tab_order = 1;
  c.push_back(card);
  ControlLayout clear = ui::MakeControl(kClearCard, ControlKind::kButton,
                                        {"Frame5"}, "X", 3360, 240, 735, 495);
  clear.font = kSmallBold;
  clear.tab_order = 2;
  c.push_back(clear);

  for (int digit = 0; digit <= 9; ++digit) {
    // Column 0 puts the "0" key at the left, which leaves the other two columns of the bottom row
    // to the wide look-up button: it starts at 1560 and ends at 1560 + 2775 = 4335, level with the
    // right edge of the third key column (3000 + 1335).
    const auto [left, top] = DigitKeyPlace(digit, /*zero_column=*/0);
    ControlLayout button =
        ui::MakeControl(Digit(digit), ControlKind::kButton, {"Frame4"},
                        std::to_string(digit), left, top, 1335, 1095);
    button.font = kDigitFont;
    button.tab_order = 4 + (9 - digit);  // TBUT(9) first
    c.push_back(button);
  }
  ControlLayout ok = ui::MakeControl(kLookUp, ControlKind::kButton, {"Frame4"},
                                     "", 1560, 5025, 2775, 1095);
  ok.picture = Picture::kGreenTick;
  ok.tab_order = 3;
  c.push_back(ok);

  c.push_back(ui::MakeControl(kDetails, ControlKind::kFrame, window, "", 5400,
                              240, 5295, 6255));
  // One row of the details panel. `label` is the element index of the caption in LBL; the index of
  // the text field is not stored, as it is the row's position in the table.
  struct Detail {
    int label;
    const char* caption;
    int top;
    int label_width;
    int field_width;
    bool right;
  };
  static constexpr Detail kDetailRows[] = {
      {1, "Account ID", 360, 1935, 2175, false},
      {2, "Name", 840, 1335, 3615, false},
      {3, "Allow.Type", 1320, 1455, 975, false},
      {4, "Credit Limit", 1800, 1455, 2175, true},
      {6, "Balance", 2280, 1335, 2175, true},
  };
  // The order of the rows matters, because i becomes the Txt index while the LBL index comes from
  // the row. The last row, i = 4, gives LBL(6) "Balance" beside Txt(4) at top 2280. The bound is
  // written out, so a row added to the table needs it raised too.
  for (int i = 0; i < 5; ++i) {
    const Detail& row = kDetailRows[i];
    ControlLayout label =
        ui::MakeControl({"LBL", row.label}, ControlKind::kLabel, kDetails,
                        row.caption, 120, row.top, row.label_width, 375);
    label.font = kLabelFont;
    c.push_back(label);
    ControlLayout field =
        ui::MakeControl(Txt(i), ControlKind::kTextField, kDetails, "", 1560,
                        row.top, row.field_width, 405);
    field.font = kFieldFont;
    // The fields only display values; they are filled by code and cannot be typed into.
    field.enabled = false;
    field.back_color = kLightYellow;
    if (row.right) field.alignment = Alignment::kRight;
    c.push_back(field);
  }
  ControlLayout deducted_label =
      ui::MakeControl({"LBL", 7}, ControlKind::kLabel, kDetails,
                      "Deducted Value", 120, 3240, 2655, 375);
  deducted_label.font = kLabelFont;
  c.push_back(deducted_label);
  // The form's message area starts just below this field: in window terms the field ends at 240 +
  // 3600 + 645 = 4485 and the area begins at 4560. Moving or enlarging the field means adjusting
  // the area as well.
  ControlLayout deducted =
      ui::MakeControl(Txt(kValueToDeduct), ControlKind::kTextField, kDetails,
                      "", 120, 3600, 4335, 645);
  deducted.enabled = false;
  deducted.back_color = ColorSetting::ButtonFace();
  deducted.alignment = Alignment::kRight;
  c.push_back(deducted);
  // The field beside it is disabled, so the amount is changed through this button and not by
  // typing.
  ControlLayout change = ui::MakeControl(kChangeAmount, ControlKind::kButton,
                                         kDetails, "...", 4560, 3600, 615, 615);
  change.tab_order = 17;
  c.push_back(change);

  // Covers exactly the same rectangle as the details panel and starts hidden. Code that shows one
  // of the two should hide the other, and a change to the place or size of one has to be made to
  // both.
  ControlLayout error = ui::MakeControl(kErrorPanel, ControlKind::kFrame,
                                        window, "", 5400, 240, 5295, 6255);
  error.visible = false;
  error.back_color = kRed;
  c.push_back(error);
  ControlLayout not_found =
      ui::MakeControl({"Label1"}, ControlKind::kLabel, kErrorPanel,
                      "Account No Found !!!", 120, 2640, 5055, 1095);
  not_found.font = kDigitFont;
  not_found.alignment = Alignment::kCenter;
  not_found.fore_color = kWhite;
  not_found.back_color = kRed;
  c.push_back(not_found);
  ControlLayout close =
      ui::MakeControl(kCloseError, ControlKind::kButton, kErrorPanel, "Close",
                      600, 3360, 4335, 855);
  close.tab_order = 16;
  c.push_back(close);

  ControlLayout save = ui::MakeControl(kSave, ControlKind::kButton, window, "",
                                       6000, 6600, 2295, 1095);
  save.picture = Picture::kGreenTick;
  // Save cannot be clicked until code enables it, whereas the exit button is usable from the
  // start.
  save.enabled = false;
  save.tab_order = 15;
  c.push_back(save);
  ControlLayout exit = ui::MakeControl(kExit, ControlKind::kButton, window, "",
                                       8415, 6600, 2295, 1095);
  exit.picture = Picture::kRedCross;
  exit.tab_order = 14;
  c.push_back(exit);

  // Its parent is the window and not the reader page, although its place lies within the tab
  // control's area, so switching tabs does not hide it through its parent. It comes last in the
  // tab order.
  ControlLayout reader = ui::MakeControl(kReaderCardNo, ControlKind::kTextField,
                                         window, "", 120, 4560, 615, 495);
  reader.tab_order = 18;
  c.push_back(reader);
  ControlLayout version = ui::MakeControl(
      {"Label2"}, ControlKind::kLabel, window, "20131213", 0, 7680, 735, 255);
  version.font = Font{"Tahoma", 8.25, false};
  c.push_back(version);
  return form;
}

}  // namespace

const ui::FormLayout& Layout() {
  static const ui::FormLayout layout = Build();
  return layout;
}

}  // namespace kelmacc::validation
