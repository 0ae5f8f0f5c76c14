// ControlId: the names of controls, as layouts, scripts and reports write them.
#include "kelmacc/ui/form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelmacc::ui {
namespace {

// Parse takes the whole text or nothing: a trailing blank or a second index makes it fail instead
// of being skipped.
TEST(ControlId, ReadsNamesAndIndexedNames) {
  struct Case {
    const char* text;
    std::optional<ControlId> id;
  };
  // Leading zeros are accepted but not kept, so "TXT(007)" gives index 7, the same id as "TXT(7)".
  const Case cases[] = {
      {"CARDNO", ControlId{"CARDNO"}},
      {"TXT(5)", ControlId{"TXT", 5}},
      {"CSAVE(2)", ControlId{"CSAVE", 2}},
      {"TBUT(0)", ControlId{"TBUT", 0}},
      {"Label_1", ControlId{"Label_1"}},
      {"TXT(007)", ControlId{"TXT", 7}},
      // Not names.
      {"", std::nullopt},
      {"(1)", std::nullopt},
      {"TXT()", std::nullopt},
      {"TXT(", std::nullopt},
      {"TXT(1", std::nullopt},
      {"TXT(-1)", std::nullopt},
      {"TXT(+1)", std::nullopt},
      {"TXT(1)(2)", std::nullopt},
      {"TXT(1) ", std::nullopt},
      {"TXT( 1)", std::nullopt},
      {"TXT(x)", std::nullopt},
      {"TXT(99999999999)", std::nullopt},
      {" CARDNO", std::nullopt},
      {"CARD NO", std::nullopt},
      {"CARDNO)", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares optionals, so a refused text matches std::nullopt and one comparison serves both
    // kinds of case.
    EXPECT_EQ(ControlId::Parse(c.text), c.id) << '"' << c.text << '"';
  }
}

// Covers no index, index 0, which must not be taken for none, and 2147483647, the largest value of
// a signed 32-bit integer. The round trip starts from the id, since a text with leading zeros
// would not come back unchanged.
TEST(ControlId, TextReadsBackAsTheSameId) {
  for (const ControlId& id :
       {ControlId{"CARDNO"}, ControlId{"TXT", 0}, ControlId{"TBUT", 12},
        ControlId{"X", 2147483647}}) {
    EXPECT_EQ(ControlId::Parse(id.Text()), id) << id.Text();
  }
  EXPECT_EQ(ControlId({"TXT", 5}).Text(), "TXT(5)");
  EXPECT_EQ(ControlId({"CARDNO"}).Text(), "CARDNO");
  // An index makes a different control: TXT is not TXT(0).
  EXPECT_NE(ControlId{"TXT"}, (ControlId{"TXT", 0}));
}

}  // namespace
}  // namespace kelmacc::ui
