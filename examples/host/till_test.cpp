// The till's own tests, without a display: the library's windows run on its
// headless toolkit, and a scripted user swipes, types and clicks in them
// exactly as a staff member would. The store is the demo store, made in
// memory from the package's SQL scripts. Prints "N passed, F failed".
//   kelmacc-example-till-test [SQL-DIR]
#include "till.h"

#include <kelmacc/base/error.h>
#include <kelmacc/db/sqlite/sqlite_connection.h>
#include <kelmacc/service/class1.h>
#include <kelmacc/ui/headless/headless_toolkit.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kelmacc::ui::ControlId;
using kelmacc::ui::HeadlessToolkit;
using kelmacc::ui::HeadlessWindow;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::shared_ptr<kelmacc::db::Connection> DemoStore(const std::string& sql_dir) {
  auto store = kelmacc::db::SqliteConnection::Open(
      ":memory:", kelmacc::db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(ReadFile(sql_dir + "/store_schema.sql"));
  store->ExecuteScript(ReadFile(sql_dir + "/demo_store.sql"));
  return store;
}

struct Case {
  const char* name;
  const char* business_date;
  const char* amount_due;
  // What the staff member does in the windows.
  std::function<void(HeadlessToolkit&)> user;
  // What the till ends with: the result and whom to charge, or the error.
  const char* result;
  const char* staff_code;
  int error_number = 0;
};

const ControlId kTabs{"SSTab1"};
const ControlId kSave{"CSAVE", 2};
const ControlId kExit{"CEXIT", 2};

// A Save click that must not be taken: the balance does not cover the value.
void SaveRefused(HeadlessToolkit& user) {
  user.Queue([](HeadlessWindow& window) {
    if (window.Click(kSave)) throw std::runtime_error("Save was taken");
  });
}

const Case kCases[] = {
    {"a swiped card, saved", "2014-03-15", "12.50",
     [](HeadlessToolkit& user) {
       user.QueuePickTab(kTabs, 0);  // "MSR Slot"
       user.QueueSwipe("1001");      // Alice Tan, 70.00 left today
       user.QueueClick(kSave);
     },
     "12.5", "S001"},
    {"a card keyed on the keypad, a new value, saved", "2014-03-15", "12.50",
     [](HeadlessToolkit& user) {
       for (int digit : {1, 0, 0, 2}) user.QueueClick({"TBUT", digit});
       user.QueueClick({"POK"});       // Bala Kumar, 454.50 left this month
       user.QueueClick({"Command1"});  // the amount keypad
       for (int digit : {4, 0}) user.QueueClick({"TBUT", digit});
       user.QueueClick({"POK"});
       user.QueueClick(kSave);
     },
     "40", "S002"},
    {"over the balance: Save refused, then Exit", "2014-03-15", "12.50",
     [](HeadlessToolkit& user) {
       user.QueuePickTab(kTabs, 0);
       user.QueueSwipe("1006");  // Dina Lim, -10.25 left today
       SaveRefused(user);
       user.QueueClick(kExit);
     },
     "ERROR", ""},
    {"a business date that is not a date", "15/03/2014", "12.50",
     [](HeadlessToolkit&) {}, "", "", 13},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string sql_dir = argc > 1 ? argv[1] : TILL_SQL_DIR;
  int passed = 0;
  int failed = 0;
  // The library the till was built against answers with its version.
  const std::string version = kelmacc::Class1().GetVersion();
  if (version == "20131206") {
    ++passed;
    std::cout << "ok: the library's version\n";
  } else {
    ++failed;
    std::cout << "FAILED: the library's version: \"" << version << "\"\n";
  }
  for (const Case& c : kCases) {
    auto user = std::make_shared<HeadlessToolkit>();
    kelmacc::ui::SetThreadToolkit(user);
    c.user(*user);
    std::string outcome;
    try {
      const till::StaffCharge charge = till::ChargeToStaffAllowance(
          DemoStore(sql_dir), c.business_date,
          kelmacc::Currency::FromDecimalText(c.amount_due));
      if (c.error_number != 0) {
        outcome = "no error";
      } else if (charge.result != c.result ||
                 charge.staff_code != c.staff_code) {
        outcome = "result " + charge.result + ", staff code \"" +
                  charge.staff_code + "\"";
      }
    } catch (const kelmacc::Error& e) {
      if (e.number() != c.error_number) {
        outcome =
            "error " + std::to_string(e.number()) + ": " + e.description();
      }
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    if (outcome.empty() && user->pending() != 0) {
      outcome = std::to_string(user->pending()) + " actions never ran";
    }
    kelmacc::ui::SetThreadToolkit(nullptr);
    if (outcome.empty()) {
      ++passed;
      std::cout << "ok: " << c.name << "\n";
    } else {
      ++failed;
      std::cout << "FAILED: " << c.name << ": " << outcome << "\n";
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
