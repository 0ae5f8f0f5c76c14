// The host simulator's scripts: one action a line, performed by the scripted
// user of the headless toolkit inside whichever window is open on top.
//
//   click NAME | click NAME(I)   a button, e.g. click TBUT(7), click CSAVE(2)
//   tab I                        picks tab I of SSTab1
//   type TEXT                    keys typed into the focused control (the rest
//                                of the line, verbatim)
//   key Enter | key Esc | key Tab
//   swipe TEXT                   type TEXT, then Enter, as the card reader does
//   show                         one short line saying what the window shows
//   dump                         one line of JSON describing the top window
//   # ...                        a comment; blank lines are skipped
//
// A script is read a line at a time, as the windows ask for their next
// action, so an endless input costs no memory; a line longer than
// kMaxScriptLineLength bytes is refused. The parser is usable on its own: one
// line in, one action (or nothing) out, e.g. for a fuzzer that plays a whole
// deduction from ParseScriptLine's actions.
#ifndef KELMACC_HOST_SCRIPT_H_
#define KELMACC_HOST_SCRIPT_H_

#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/ui/headless/headless_toolkit.h"

namespace kelmacc::host {

// The longest script line read, in bytes, without its line end.
inline constexpr size_t kMaxScriptLineLength = 4096;

// A line that is not an action, too long or unreadable; what() names the line.
// A fault of the script, so it ends the run as the toolkit's ScriptError does.
class ScriptSyntaxError : public ui::ScriptError {
 public:
  using ui::ScriptError::ScriptError;
};

struct ScriptAction {
  enum class Kind { kClick, kTab, kType, kKey, kSwipe, kShow, kDump };
  Kind kind;
  int line;
  ui::ControlId control;  // kClick
  int number = 0;         // kTab: the tab; kKey: the key code
  std::string text;       // kType, kSwipe
};

// One line of a script, without its line end (a CR before it is dropped).
// Returns nothing for a blank line or a comment; throws ScriptSyntaxError,
// naming `line_number`, for anything else that is not an action.
std::optional<ScriptAction> ParseScriptLine(std::string_view text,
                                            int line_number);

// Reads a script from `in` a line at a time.
class ScriptReader {
 public:
  explicit ScriptReader(std::istream& in) : in_(in) {}
  // The next action; nothing at the end of the input. Throws
  // ScriptSyntaxError for a line that is not an action, a line longer than
  // kMaxScriptLineLength and a read error.
  std::optional<ScriptAction> Next();
  // The number of the last line read.
  int line() const { return line_; }

 private:
  // False at the end of the input.
  bool ReadLine(std::string& line);

  std::istream& in_;
  int line_ = 0;
};

// A whole script at once: every action, in order.
std::vector<ScriptAction> ParseScript(const std::string& script);

// Performs `action` in `window`. A dump or show writes to `out`; a click or a
// tab that the window does not take (disabled or hidden) is reported on
// `err`.
void PerformAction(const ScriptAction& action, ui::HeadlessWindow& window,
                   std::ostream& out, std::ostream& err);

// The short line of "show": what the window shows a cashier, e.g.
//   MNACC: Alice Tan (S001), allowance D 100.00, balance 70.00, value to
//   deduct 50.00, Save enabled
std::string Summary(const ui::HeadlessWindow& window);

// Makes `toolkit` take its actions from `reader` whenever its queue is empty,
// one line at a time. `reader`, `out` and `err` must outlive the run.
// `text` on one line: each line break becomes " / " (the cashier's words and
// the technical line of a message, for a script's line-by-line reader).
std::string OneLine(std::string_view text);

void PlayScript(ScriptReader& reader, ui::HeadlessToolkit& toolkit,
                std::ostream& out, std::ostream& err);

}  // namespace kelmacc::host

#endif  // KELMACC_HOST_SCRIPT_H_
