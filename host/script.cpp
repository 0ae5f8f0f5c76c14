#include "host/script.h"

#include <charconv>
#include <sstream>

#include "base/text.h"

namespace kelmacc::host {
namespace {

const ui::ControlId kTabControl{"SSTab1"};

// Blanks around a script line and its argument; a CR of a CR LF line end
// too.
constexpr std::string_view kScriptBlanks = " \t\r";

ScriptSyntaxError Bad(int line, const std::string& why) {
  return ScriptSyntaxError("script line " + std::to_string(line) + ": " + why);
}

}  // namespace

std::vector<ScriptAction> ParseScript(const std::string& script) {
  std::vector<ScriptAction> actions;
  std::istringstream in(script);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string trimmed(Trim(raw, kScriptBlanks));
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const size_t space = trimmed.find(' ');
    const std::string verb = trimmed.substr(0, space);
    // The text of type and swipe is the rest of the line after one blank,
    // verbatim.
    const size_t verb_at = raw.find(verb);
    const std::string rest_verbatim =
        raw.size() > verb_at + verb.size() + 1
            ? raw.substr(verb_at + verb.size() + 1)
            : std::string();
    const std::string argument =
        space == std::string::npos
            ? std::string()
            : std::string(Trim(trimmed.substr(space), kScriptBlanks));
    ScriptAction action{ScriptAction::Kind::kDump, line, {}, 0, {}};
    if (verb == "click") {
      const auto id = ui::ControlId::Parse(argument);
      if (!id) throw Bad(line, "click needs a control name, e.g. CSAVE(2)");
      action.kind = ScriptAction::Kind::kClick;
      action.control = *id;
    } else if (verb == "tab") {
      int tab = -1;
      const auto result = std::from_chars(
          argument.data(), argument.data() + argument.size(), tab);
      if (argument.empty() || result.ec != std::errc() ||
          result.ptr != argument.data() + argument.size() || tab < 0) {
        throw Bad(line, "tab needs a tab number, e.g. tab 0");
      }
      action.kind = ScriptAction::Kind::kTab;
      action.number = tab;
    } else if (verb == "type" || verb == "swipe") {
      if (rest_verbatim.empty()) throw Bad(line, verb + " needs a text");
      action.kind = verb == "type" ? ScriptAction::Kind::kType
                                   : ScriptAction::Kind::kSwipe;
      action.text = rest_verbatim;
    } else if (verb == "key") {
      action.kind = ScriptAction::Kind::kKey;
      if (argument == "Enter") {
        action.number = ui::kKeyEnter;
      } else if (argument == "Esc") {
        action.number = ui::kKeyEscape;
      } else if (argument == "Tab") {
        action.number = ui::kKeyTab;
      } else {
        throw Bad(line, "key needs Enter, Esc or Tab");
      }
    } else if (verb == "dump") {
      if (!argument.empty()) throw Bad(line, "dump takes nothing");
      action.kind = ScriptAction::Kind::kDump;
    } else {
      throw Bad(line, "unknown action \"" + verb +
                          "\" (click, tab, type, key, swipe, dump)");
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

void QueueScript(const std::vector<ScriptAction>& actions,
                 ui::HeadlessToolkit& toolkit, std::ostream& out,
                 std::ostream& err) {
  for (const ScriptAction& action : actions) {
    toolkit.Queue([action, &out, &err](ui::HeadlessWindow& window) {
      switch (action.kind) {
        case ScriptAction::Kind::kClick:
          if (!window.Click(action.control)) {
            err << "script line " << action.line << ": "
                << action.control.Text() << " in " << window.name()
                << " took no click (disabled, hidden or not a button)\n";
          }
          break;
        case ScriptAction::Kind::kTab:
          if (!window.PickTab(kTabControl, action.number)) {
            err << "script line " << action.line << ": tab " << action.number
                << " cannot be picked in " << window.name() << "\n";
          }
          break;
        case ScriptAction::Kind::kType:
          window.Type(action.text);
          break;
        case ScriptAction::Kind::kSwipe:
          window.Type(action.text);
          window.PressKey(ui::kKeyEnter);
          break;
        case ScriptAction::Kind::kKey:
          window.PressKey(action.number);
          break;
        case ScriptAction::Kind::kDump:
          out << window.DumpJson() << "\n" << std::flush;
          break;
      }
    });
  }
}

}  // namespace kelmacc::host
