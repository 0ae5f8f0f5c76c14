// The till program: one staff-allowance charge in the library's Qt windows.
//   kelmacc-example-till --sqlite FILE | --odbc CONNECTION-STRING
//                        BUSINESS-DATE AMOUNT
#include <kelmacc/base/error.h>
#include <kelmacc/db/connection.h>
#include <kelmacc/db/odbc/odbc_connection.h>
#include <kelmacc/db/sqlite/sqlite_connection.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "till.h"

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "--sqlite") != 0 &&
                    std::strcmp(argv[1], "--odbc") != 0)) {
    std::cerr << "usage: " << argv[0]
              << " --sqlite FILE | --odbc CONNECTION-STRING BUSINESS-DATE "
                 "AMOUNT\n";
    return 2;
  }
  try {
    std::shared_ptr<kelmacc::db::Connection> store;
    if (std::strcmp(argv[1], "--sqlite") == 0) {
      store = kelmacc::db::SqliteConnection::Open(
          argv[2], kelmacc::db::SqliteConnection::Mode::kReadOnly);
    } else {
      // SQL Server through FreeTDS, for instance:
      // "Driver=FreeTDS;Server=till-db;Port=1433;Database=store;UID=pos;PWD=..."
      store = kelmacc::db::OdbcConnection::Open(argv[2]);
    }
    const till::StaffCharge charge = till::ChargeToStaffAllowance(
        store, argv[3], kelmacc::Currency::FromDecimalText(argv[4]));
    std::cout << "result: " << charge.result << "\n";
    if (charge.result != "ERROR") {
      std::cout << "charge to staff code: " << charge.staff_code << "\n";
    }
    return 0;
  } catch (const kelmacc::Error& e) {
    // e.number() is the Automation error number, e.description() its text.
    std::cerr << "error " << e.number() << ": " << e.description() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
  }
  return 1;
}
