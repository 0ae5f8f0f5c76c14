// Where the digit keys of the two touch keypads lie: three columns at left
// 120, 1560 and 3000 twips and rows at top 1440 ("7 8 9"), 2640 ("4 5 6"),
// 3840 ("1 2 3") and 5040 (the "0" key, in a column of the window's choice).
#ifndef KELMACC_DIALOGS_DIGIT_KEYS_H_
#define KELMACC_DIALOGS_DIGIT_KEYS_H_

namespace kelmacc {

struct KeyPlace {
  int left;
  int top;
};

// The place of `digit`'s key; the "0" key stands in column `zero_column`
// (0 to 2) of the bottom row.
constexpr KeyPlace DigitKeyPlace(int digit, int zero_column) {
  constexpr int kColumns[] = {120, 1560, 3000};
  constexpr int kRows[] = {1440, 2640, 3840};
  if (digit == 0) return {kColumns[zero_column], 5040};
  return {kColumns[(digit - 1) % 3], kRows[2 - (digit - 1) / 3]};
}

}  // namespace kelmacc

#endif  // KELMACC_DIALOGS_DIGIT_KEYS_H_
