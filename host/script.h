// The host simulator's scripts: one action a line, performed by the scripted
// user of the headless toolkit inside whichever window is open on top.
//
//   click NAME | click NAME(I)   a button, e.g. click TBUT(7), click CSAVE(2)
//   tab I                        picks tab I of SSTab1
//   type TEXT                    keys typed into the focused control (the rest
//                                of the line, verbatim)
//   key Enter | key Esc | key Tab
//   swipe TEXT                   type TEXT, then Enter, as the card reader does
//   dump                         one line of JSON describing the top window
//   # ...                        a comment; blank lines are skipped
#ifndef KELMACC_HOST_SCRIPT_H_
#define KELMACC_HOST_SCRIPT_H_

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/headless/headless_toolkit.h"

namespace kelmacc::host {

// A line that is not an action; what() names the line.
class ScriptSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScriptAction {
  enum class Kind { kClick, kTab, kType, kKey, kSwipe, kDump };
  Kind kind;
  int line;
  ui::ControlId control;  // kClick
  int number = 0;         // kTab: the tab; kKey: the key code
  std::string text;       // kType, kSwipe
};

// Throws ScriptSyntaxError for the first line that is not an action.
std::vector<ScriptAction> ParseScript(const std::string& script);

// Queues the actions on `toolkit`. A dump writes to `out`; a click that the
// window does not take (a disabled or hidden button) is reported on `err`.
void QueueScript(const std::vector<ScriptAction>& actions,
                 ui::HeadlessToolkit& toolkit, std::ostream& out,
                 std::ostream& err);

}  // namespace kelmacc::host

#endif  // KELMACC_HOST_SCRIPT_H_
