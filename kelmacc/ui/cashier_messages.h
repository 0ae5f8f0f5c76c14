// The words a cashier reads when something fails: one table from the cause
// of an error to what the cashier is told and what to do, written once for
// every window and toolkit.
//
// A message shown in a window has two lines: the cashier's words first, then
// the technical detail (the error's description, and its number where it is
// an Automation error number). The error a host receives keeps its number,
// source and whole description unchanged: only the windows use this table.
#ifndef KELMACC_UI_CASHIER_MESSAGES_H_
#define KELMACC_UI_CASHIER_MESSAGES_H_

#include <string>
#include <string_view>

#include "kelmacc/base/error.h"

namespace kelmacc {

// The cashier's words for `cause` (CauseOf, kelmacc/base/error.h); empty for
// kUnknown, which has none.
std::string_view CashierWords(Cause cause);

// The technical line: the description, with " (error N)" for an Automation
// error number (an HRESULT-style number tells a cashier nothing and is left
// out) and without a full stop before the bracket.
std::string TechnicalDetail(const Error& error);

// What a window shows for `error`: the cashier's words, a line break and the
// technical line; the technical line alone where the cause is unknown (an
// error of the library itself, not of the store).
std::string CashierMessage(const Error& error);

}  // namespace kelmacc

#endif  // KELMACC_UI_CASHIER_MESSAGES_H_
