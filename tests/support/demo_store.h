// The demo store's members (sql/demo_store.sql) as the lookup shows them on
// the store's business date, 2014-03-15: written once here, for every suite
// that looks a demo card up (the lookup, the windows on each toolkit, the
// cashier scenarios, the host simulator, the store through Wine's ODBC).
#ifndef KELMACC_TESTS_SUPPORT_DEMO_STORE_H_
#define KELMACC_TESTS_SUPPORT_DEMO_STORE_H_

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmacc::testing {

struct DemoMember {
  const char* card;
  // TXT(0) to TXT(4) of the Validation window.
  const char* staff_code;
  const char* name;
  const char* type;
  const char* limit;    // as shown: rounded to cents
  const char* balance;  // the limit less the allowance used on 2014-03-15

  // TXT(0) to TXT(4) in order.
  std::vector<std::string> Fields() const {
    return {staff_code, name, type, limit, balance};
  }
  // The same, each with its field's name ("TXT(0)").
  std::vector<std::pair<std::string, std::string>> NamedFields() const {
    const std::vector<std::string> fields = Fields();
    std::vector<std::pair<std::string, std::string>> named;
    for (size_t i = 0; i < fields.size(); ++i) {
      named.emplace_back("TXT(" + std::to_string(i) + ")", fields[i]);
    }
    return named;
  }
};

// Every active card, in the store's order.
inline constexpr DemoMember kDemoMembers[] = {
    {"1001", "S001", "Alice Tan", "D", "100.00", "70.00"},
    {"1002", "S002", "Bala Kumar", "M", "500.00", "454.50"},
    {"1003", "S003", "Chen Wei", "Y", "3000.00", "2801.00"},
    {"1005", "S005", "", "M", "200.00", "200.00"},  // no name in the store
    {"1006", "S006", "Dina Lim", "D", "50.00", "-10.25"},  // over the limit
    // A limit of 100.005 shows 100.01; 12.345 used counts as 12.35.
    {"1007", "S007", "Eddie Ong", "M", "100.01", "87.66"},
    {"1008", "S008", "Farah Aziz", "Y", "1000.00", "1000.00"},
    {"1009", "S009", "Gopal Raj", "D", "20.00", "0.00"},
    {"12'34", "S010", "Hana O'Neil", "M", "300.00", "300.00"},  // a quote
    {"1011", "S011", "Ivan Teo", "D", "75.50", "75.50"},
    {"1012", "S012", "Jia Hui", "M", "150.00", "0.00"},
};

// The card of a member who has left: the lookup does not find it.
inline constexpr char kDemoInactiveCard[] = "1004";

// The member of `card`; a card the demo store does not have ends the test
// program, as a fault of the test itself.
inline const DemoMember& DemoCard(std::string_view card) {
  for (const DemoMember& member : kDemoMembers) {
    if (member.card == card) return member;
  }
  std::cerr << "the demo store has no active card " << card << '\n';
  std::abort();
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_DEMO_STORE_H_
