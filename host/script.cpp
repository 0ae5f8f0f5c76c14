/*
 * Turns a line-based text script into actions on headless windows. ScriptReader takes one line at
 * a time from its stream and hands it to ParseScriptLine, which gives an action, nothing for a
 * blank or # line, or a thrown syntax error with the line number. PlayScript does not run the
 * script itself: it gives the toolkit a source that reads the next line only when an action is
 * asked for, so input may still be arriving while windows are open. Each action then goes through
 * PerformAction, which reports refused clicks and tabs on the error stream and carries on.
 */
#include "host/script.h"

#include <charconv>
#include <sstream>
#include <string>

#include "kelmacc/base/text.h"
#include "kelmacc/dialogs/keypad/amount_keypad_layout.h"
#include "kelmacc/dialogs/validation/validation_layout.h"

namespace kelmacc::host {
namespace {

// A tab line carries only a number, so this is the one control it can act on.
const ui::ControlId kTabControl{"SSTab1"};

// Blanks around a script line and its argument; a CR of a CR LF line end
// too.
constexpr std::string_view kScriptBlanks = " \t\r";

// Builds the exception and leaves the throw to the caller.
ScriptSyntaxError Bad(int line, const std::string& why) {
  return ScriptSyntaxError("script line " + std::to_string(line) + ": " + why);
}

}  // namespace

std::optional<ScriptAction> ParseScriptLine(std::string_view text,
                                            int line_number) {
  const int line = line_number;
  std::string raw(text);
  // The CR goes before the verbatim text is cut out, or a type line from a CR LF file would type
  // it too.
  if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  const std::string trimmed(Trim(raw, kScriptBlanks));
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  const size_t space = trimmed.find_first_of(" \t");
  const std::string verb = trimmed.substr(0, space);
  // The verb ends at a space or a tab. The text of type and swipe is the
  // rest of the line after that one blank, verbatim.
  const size_t verb_at = raw.find(verb);
  // For "  type  12 " the verb is at 2, so the text starts at 7 and is " 12 ", blanks kept, while
  // the trimmed argument is "12". A line with nothing after the one blank gives an empty text,
  // which type and swipe refuse.
  const std::string rest_verbatim = raw.size() > verb_at + verb.size() + 1
                                        ? raw.substr(verb_at + verb.size() + 1)
                                        : std::string();
  const std::string argument =
      space == std::string::npos
          ? std::string()
          : std::string(Trim(trimmed.substr(space), kScriptBlanks));
  // The kind is a starting value; each verb's branch sets its own before the action is returned.
  ScriptAction action{ScriptAction::Kind::kDump, line, {}, 0, {}};
  if (verb == "click") {
    const auto id = ui::ControlId::Parse(argument);
    if (!id) throw Bad(line, "click needs a control name, e.g. CSAVE(2)");
    action.kind = ScriptAction::Kind::kClick;
    action.control = *id;
  } else if (verb == "tab") {
    int tab = -1;
    const auto result = std::from_chars(argument.data(),
                                        argument.data() + argument.size(), tab);
    // The pointer check refuses leftovers: "2x" parses as 2 but stops at the x. A number too large
    // for an int fails through the error code, and "-1" parses but is refused by the sign check.
    if (argument.empty() || result.ec != std::errc() ||
        result.ptr != argument.data() + argument.size() || tab < 0) {
      throw Bad(line, "tab needs a tab number, e.g. tab 0");
    }
    action.kind = ScriptAction::Kind::kTab;
    action.number = tab;
  } else if (verb == "type" || verb == "swipe") {
    if (rest_verbatim.empty()) throw Bad(line, verb + " needs a text");
    action.kind =
        verb == "type" ? ScriptAction::Kind::kType : ScriptAction::Kind::kSwipe;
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
  } else if (verb == "show") {
    if (!argument.empty()) throw Bad(line, "show takes nothing");
    action.kind = ScriptAction::Kind::kShow;
  } else if (verb == "dump") {
    if (!argument.empty()) throw Bad(line, "dump takes nothing");
    action.kind = ScriptAction::Kind::kDump;
  } else {
    throw Bad(line, "unknown action \"" + verb +
                        "\" (click, tab, type, key, swipe, show, dump)");
  }
  return action;
}

// Skips blank and comment lines, which still count in line_, so messages match the line numbers of
// the script. An empty result means the input has ended.
std::optional<ScriptAction> ScriptReader::Next() {
  std::string text;
  while (ReadLine(text)) {
    if (auto action = ParseScriptLine(text, line_)) return action;
  }
  return std::nullopt;
}

// Takes bytes straight from the stream buffer and returns as soon as a line feed arrives, without
// waiting for more input. A last line with no line feed still counts as a line; at the end of the
// input line_ stays as it was.
bool ScriptReader::ReadLine(std::string& text) {
  text.clear();
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr) return false;
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (any) ++line_;
      return any;
    }
    any = true;
    if (c == '\n') {
      ++line_;
      return true;
    }
    text.push_back(static_cast<char>(c));
    // The limit counts no line end, so a CR before the LF is allowed over it.
    if (text.size() > kMaxScriptLineLength &&
        !(text.size() == kMaxScriptLineLength + 1 && c == '\r')) {
      // line_ counts finished lines, hence the 1 added for the one being read. A CR just over the
      // limit passes, but any byte after it other than a line feed lands here. Throwing at once
      // keeps input without line ends from growing the text without bound.
      throw Bad(line_ + 1, "longer than " +
                               std::to_string(kMaxScriptLineLength) +
                               " bytes; a script line is at most that long");
    }
  }
}

// Parses the whole text up front, so one bad line throws and no actions are returned.
std::vector<ScriptAction> ParseScript(const std::string& script) {
  std::istringstream in(script);
  ScriptReader reader(in);
  std::vector<ScriptAction> actions;
  while (auto action = reader.Next()) actions.push_back(std::move(*action));
  return actions;
}

void PerformAction(const ScriptAction& action, ui::HeadlessWindow& window,
                   std::ostream& out, std::ostream& err) {
  switch (action.kind) {
    case ScriptAction::Kind::kClick:
      if (!window.FindRow(action.control)) {
        // A control of a window beneath the top one: the click is aimed at
        // that window, which a modal window holds, and it takes nothing.
        for (ui::HeadlessWindow* beneath = window.owner(); beneath != nullptr;
             beneath = beneath->owner()) {
          // The nearest owner that has the control gets the click. If none has it, the loop ends
          // and the click is tried on the top window below.
          if (!beneath->FindRow(action.control)) continue;
          if (!beneath->Click(action.control)) {
            err << "script line " << action.line << ": "
                << action.control.Text() << " in " << beneath->name()
                << " took no click: " << window.name() << " is open over it\n";
          }
          return;
        }
      }
      if (!window.Click(action.control)) {
        err << "script line " << action.line << ": " << action.control.Text()
            << " in " << window.name()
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
      // A swipe is the text followed by Enter; type leaves Enter to a separate key line.
      window.PressKey(ui::kKeyEnter);
      break;
    case ScriptAction::Kind::kKey:
      window.PressKey(action.number);
      break;
    case ScriptAction::Kind::kShow:
      // Flushed so that whoever feeds the script line by line sees the answer before sending the
      // next action.
      out << Summary(window) << "\n" << std::flush;
      break;
    case ScriptAction::Kind::kDump:
      out << window.DumpJson() << "\n" << std::flush;
      break;
  }
}

std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += " / ";
    } else {
      line.push_back(c);
    }
  }
  return line;
}

// The window's name picks the form of the line. On the validation window an empty first text box
// means no member, so the allowance and balance are left out; a window of neither known kind shows
// its focus, if it has one.
std::string Summary(const ui::HeadlessWindow& window) {
  std::string line = window.name() + ":";
  if (window.name() == validation::Layout().name) {
    using validation::Txt;
    const std::string code = window.Text(Txt(0));
    if (code.empty()) {
      line += " no member shown";
    } else {
      const std::string name = window.Text(Txt(1));
      line += " " + (name.empty() ? std::string("(no name)") : name) + " (" +
              code + "), allowance " + window.Text(Txt(2)) + " " +
              window.Text(Txt(3)) + ", balance " +
              window.Text(Txt(validation::kBalance));
    }
    line += ", value to deduct " + window.Text(Txt(validation::kValueToDeduct));
    line += window.IsEnabled(validation::kSave) ? ", Save enabled"
                                                : ", Save disabled";
  } else if (window.name() == amount_keypad::Layout().name) {
    line += " amount " + window.Text(amount_keypad::kAmount);
  } else if (const auto focused = window.focus()) {
    line += " focus on " + focused->Text();
  }
  if (!window.message().empty())
    line += ", message \"" + OneLine(window.message()) + "\"";
  return line;
}

void PlayScript(ScriptReader& reader, ui::HeadlessToolkit& toolkit,
                std::ostream& out, std::ostream& err) {
  // The boxes shown before the last look; a look prints those shown since.
  auto seen = std::make_shared<size_t>(toolkit.message_box_count());
  // The reader, the streams and the toolkit are captured by reference and must outlive the source.
  // The count is shared by pointer because every action handed out updates the same one.
  toolkit.SetActionSource(
      [&reader, &out, &err, &toolkit,
       seen]() -> std::optional<ui::HeadlessToolkit::Action> {
        // A malformed line throws from here, when its turn comes, not when the script is set up.
        std::optional<ScriptAction> action = reader.Next();
        if (!action) return std::nullopt;
        return [action = std::move(*action), &out, &err, &toolkit,
                seen](ui::HeadlessWindow& window) {
          if (action.kind == ScriptAction::Kind::kShow ||
              action.kind == ScriptAction::Kind::kDump) {
            const std::vector<std::string>& boxes = toolkit.message_boxes();
            // Bounded by the boxes held, so the start index cannot drop below zero. With 7
            // counted, 4 seen and 5 held, the last 3 are printed, from index 2; with only 2 held,
            // both are.
            const size_t unseen =
                std::min(toolkit.message_box_count() - *seen, boxes.size());
            for (size_t i = boxes.size() - unseen; i < boxes.size(); ++i) {
              out << "message box: " << OneLine(boxes[i]) << "\n";
            }
            *seen = toolkit.message_box_count();
          }
          PerformAction(action, window, out, err);
        };
      });
}

}  // namespace kelmacc::host
