#include "bench/store_generator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"

namespace kelmacc::bench {
namespace {

// Discount codes and their reference texts: the lookup counts a line only when
// the twelfth character is "O"; a few are shorter than twelve characters.
struct Discount {
  const char* code;
  const char* reference;
};
constexpr Discount kDiscounts[] = {
    {"STF", "STAFF-ALLOWO"}, {"STF2", "STAFF-ALLOWOX"}, {"PRM", "STAFF-PROMOX"},
    {"MGR", "MANAGERDISCO"}, {"SHT", "SHORT"},          {"CLR", "CLEARANCE--O"},
    {"EMP", "EMPLOYEE-BUY"}, {"NUL", nullptr},
};

std::string Format(const char* pattern, int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, static_cast<long long>(n));
  return text;
}

std::string Money(int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld",
                static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

// Every day of the three calendar years up to and including kBusinessYear,
// as "yyyy-mm-dd".
const std::vector<std::string>& Days() {
  static const std::vector<std::string> days = [] {
    std::vector<std::string> all;
    for (int year = kBusinessYear - 2; year <= kBusinessYear; ++year) {
      for (int month = 1; month <= 12; ++month) {
        int length = 31;
        if (month == 4 || month == 6 || month == 9 || month == 11) length = 30;
        if (month == 2) {
          length =
              (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
        }
        for (int d = 1; d <= length; ++d) {
          char text[16];
          std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, d);
          all.emplace_back(text);
        }
      }
    }
    return all;
  }();
  return days;
}

void InsertBill(db::SqliteConnection& store, int64_t trsno,
                std::mt19937_64& random) {
  auto below = [&](int64_t n) {
    return static_cast<int64_t>(random() % static_cast<uint64_t>(n));
  };
  const auto days = static_cast<int64_t>(Days().size());
  std::string date = Days()[static_cast<size_t>(below(days))];
  if (below(4) != 0) {
    date += Format(" %02lld:", 8 + below(13)) + Format("%02lld:00", below(60));
  }
  store.Execute("insert into kelm_eod_bills values (?, ?, ?)",
                {trsno, date, int64_t{below(20) == 0 ? 1 : 0}});
}

constexpr int kDiscountCount = sizeof kDiscounts / sizeof kDiscounts[0];

// A line of a staff purchase (`staff_code` given) or of a sale to a customer
// (an empty `staff_code`: Null).
void InsertLine(db::SqliteConnection& store, int64_t trsno,
                const char* billtype, const char* discount,
                const std::string& staff_code, int64_t cents) {
  if (staff_code.empty()) {
    store.Execute(
        "insert into kelm_eod_generaldetails values (?, ?, ?, null, ?)",
        {trsno, std::string(billtype), std::string(discount), Money(cents)});
    return;
  }
  store.Execute("insert into kelm_eod_generaldetails values (?, ?, ?, ?, ?)",
                {trsno, std::string(billtype), std::string(discount),
                 staff_code, Money(cents)});
}

// Lines on bills drawn at random for members drawn at random.
void FillUniform(db::SqliteConnection& store, const StoreSize& size,
                 std::mt19937_64& random) {
  auto below = [&](int64_t n) {
    return static_cast<int64_t>(random() % static_cast<uint64_t>(n));
  };
  // About five lines to a bill; one bill in twenty is void; most bills carry
  // a time of day, some are at midnight and carry their date alone.
  const int64_t bills = size.bill_lines / 5 + 1;
  for (int64_t trsno = 1; trsno <= bills; ++trsno)
    InsertBill(store, trsno, random);
  for (int64_t line = 0; line < size.bill_lines; ++line) {
    const int64_t trsno = 1 + below(bills);
    // Seven lines in ten are staff-allowance lines ("D").
    const char* billtype = below(10) < 7 ? "D" : "S";
    const char* discount = kDiscounts[below(kDiscountCount)].code;
    const std::string staff = Format("S%05lld", below(size.staff));
    InsertLine(store, trsno, billtype, discount, staff, 50 + below(5'000));
  }
}

// Bills one after the other, each with its lines, as a till writes them.
void FillStore(db::SqliteConnection& store, const StoreSize& size,
               std::mt19937_64& random) {
  auto below = [&](int64_t n) {
    return static_cast<int64_t>(random() % static_cast<uint64_t>(n));
  };
  // Purchase rates in the ratio of once a day, once a week, once a month
  // (210 : 30 : 7), cumulated for a draw of the purchaser.
  std::vector<int64_t> cumulated;
  int64_t total = 0;
  for (int n = 0; n < size.staff; ++n) {
    const int64_t draw = below(10);
    total += draw == 0 ? 210 : draw < 7 ? 30 : 7;
    cumulated.push_back(total);
  }
  int64_t trsno = 0;
  for (int64_t lines = 0; lines < size.bill_lines;) {
    InsertBill(store, ++trsno, random);
    const int64_t count =
        std::min<int64_t>(2 + below(7), size.bill_lines - lines);
    const bool staff_bill = below(3) == 0;
    std::string staff_code;
    if (staff_bill) {
      const auto member =
          std::upper_bound(cumulated.begin(), cumulated.end(), below(total)) -
          cumulated.begin();
      staff_code = Format("S%05lld", member);
    }
    for (int64_t i = 0; i < count; ++i) {
      // Most staff lines carry the staff-allowance discount.
      const char* discount = staff_bill && below(10) < 8
                                 ? "STF"
                                 : kDiscounts[below(kDiscountCount)].code;
      InsertLine(store, trsno, staff_bill ? "D" : "S", discount, staff_code,
                 50 + below(5'000));
    }
    lines += count;
  }
}

}  // namespace

const char* ShapeName(StoreShape shape) {
  return shape == StoreShape::kUniform ? "uniform" : "store";
}

bool ParseShape(const std::string& name, StoreShape* shape) {
  if (name == "uniform") {
    *shape = StoreShape::kUniform;
  } else if (name == "store") {
    *shape = StoreShape::kStore;
  } else {
    return false;
  }
  return true;
}

std::string ReadSqlFile(const std::string& name) {
  const std::string path = std::string(KELMACC_SQL_DIR) + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw Error(kDatabaseError, "cannot read " + path);
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  std::fclose(file);
  return text;
}

std::string CardNumber(int n) { return Format("6001%06lld", n); }

void GenerateStore(const std::string& path, const std::string& schema_sql,
                   const StoreSize& size) {
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    throw Error(kDatabaseError, "The store " + path + " exists already");
  }
  auto store =
      db::SqliteConnection::Open(path, db::SqliteConnection::Mode::kCreate);
  store->ExecuteScript(schema_sql);
  store->ExecuteScript("begin");
  // One generator, drawn from in a fixed order, so a seed gives one store.
  std::mt19937_64 random(size.seed);
  auto below = [&](int64_t n) {
    return static_cast<int64_t>(random() % static_cast<uint64_t>(n));
  };
  for (const Discount& discount : kDiscounts) {
    store->Execute("insert into morx_mt_discount values (?, ?)",
                   {std::string(discount.code),
                    std::string(discount.reference ? discount.reference : "")});
  }
  store->ExecuteScript(
      "update morx_mt_discount set refdiscount = null where discountcode = "
      "'NUL'");
  const char* const kTypes[] = {"D", "M", "Y"};
  for (int n = 0; n < size.staff; ++n) {
    // Every 50th member has left (nonactive 1); types go round D, M, Y.
    store->Execute(
        "insert into dral_mt_staff values (?, ?, ?, ?, ?, ?)",
        {CardNumber(n), Format("S%05lld", n), Format("Staff member %lld", n),
         std::string(kTypes[n % 3]), Money(5'000 + below(45'000)),
         int64_t{n % 50 == 49 ? 1 : 0}});
  }
  if (size.shape == StoreShape::kUniform) {
    FillUniform(*store, size, random);
  } else {
    FillStore(*store, size, random);
  }
  store->ExecuteScript("commit; analyze;");
}

std::string EnsureStore(const std::string& dir, const StoreSize& size,
                        bool indexed) {
  namespace fs = std::filesystem;
  const std::string base = dir + "/store-" + ShapeName(size.shape) + "-" +
                           std::to_string(size.bill_lines) + "-seed" +
                           std::to_string(size.seed);
  const std::string path = base + (indexed ? "-indexed.db" : ".db");
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  const std::string part = path + ".part";
  fs::remove(part);
  if (indexed) {
    fs::copy_file(EnsureStore(dir, size, false), part);
    std::printf("Adding the lookup indexes to %s...\n", path.c_str());
    std::fflush(stdout);
    auto store = db::SqliteConnection::Open(
        part, db::SqliteConnection::Mode::kReadWrite);
    store->ExecuteScript(ReadSqlFile("lookup_indexes.sql") + "; analyze;");
  } else {
    std::printf("Making %s (%lld bill lines, shape %s)...\n", path.c_str(),
                static_cast<long long>(size.bill_lines), ShapeName(size.shape));
    std::fflush(stdout);
    GenerateStore(part, ReadStoreSchema(), size);
  }
  fs::rename(part, path);
  return path;
}

}  // namespace kelmacc::bench
