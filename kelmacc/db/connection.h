// The database layer: a connection that runs a command text with positional
// parameters and returns a record set.
//
// This is what the library needs of the host's connection, and no more: it
// only reads. Adapters (SQLite, ODBC, and ADO inside the Windows DLL) implement
// Connection; every failure is a kelmacc::Error carrying the driver's message
// and SQLSTATE, never the connection string.
//
// Not thread-safe: a connection is used on the thread of the deduction that
// holds it.
#ifndef KELMACC_DB_CONNECTION_H_
#define KELMACC_DB_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmacc/base/api.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"

namespace kelmacc::db {

// How long any command the library runs waits for a store that another
// program holds locked (SQLite's busy timeout, ODBC's query time-out and the
// SQLite ODBC driver's Timeout keyword, ADO's CommandTimeout) before it fails
// with the busy cause. The wait is the driver's own: the library starts no
// thread to bound it.
inline constexpr int kStoreWaitSeconds = 5;

// A field's value: Null, a text or a number, Null told apart from every text
// and number. Numbers keep the form the driver gave: a whole number, a double,
// or an exact decimal text such as "100.0050" for money and decimal columns.
class KELMACC_API Value {
 public:
  enum class Kind { kNull, kText, kNumber };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Text(std::string text);
  static Value Integer(int64_t number);
  static Value Real(double number);
  static Value Decimal(std::string exact_text);

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }

  // The text form, as a host's string conversion gives it: a text as it is, a
  // whole or decimal number in plain digits, a double as its number text.
  // Error 94 "Invalid use of Null" for Null.
  std::string AsText() const;

  // The value as Currency by the Currency conversion rule (a decimal exactly, a
  // double times 10,000 rounded half to even). A text that holds a decimal
  // number converts too. Error 94 for Null, error 13 for any other text, error
  // 6 out of range.
  Currency AsCurrency() const;

 private:
  struct DecimalText {
    std::string text;
  };
  using Storage =
      std::variant<std::monostate, std::string, int64_t, double, DecimalText>;
  explicit Value(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

// A calendar date without a time of day. Adapters bind it as the driver's own
// date type, never as a text the server reads by its session's date format
// (which on SQL Server follows the login's language, so "2014-03-05" can be
// read as 3 May): ODBC as SQL_TYPE_DATE (a SQL_DATE_STRUCT), ADO as adDBDate,
// SQLite as the "yyyy-mm-dd" text its stores keep dates in. An adapter
// refuses a date that does not exist (see IsCalendarDate) with a database
// error before it runs the command.
struct KELMACC_API Date {
  int32_t year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

// True for a date of the Gregorian calendar in the years 1 to 9999.
KELMACC_API bool IsCalendarDate(const Date& date);

// "yyyy-mm-dd", the year in four digits.
KELMACC_API std::string IsoText(const Date& date);

// The error an adapter raises for a date parameter that is no calendar date.
KELMACC_API Error InvalidDateParameter(const Date& date);

// The words a SQLite store's sum() fails with for an amount that is no number
// (SQLite keeps whatever text a column is given): the library's stand-in
// sum, which the SQLite adapter registers and the SQLite ODBC driver loads,
// fails with them instead of reading the text as 0.
inline constexpr std::string_view kAmountNotANumber =
    "an amount is not a number";

// A positional parameter: a text, an integer or a date.
using Parameter = std::variant<std::string, int64_t, Date>;

// The rows a command returned, positioned on the first row. Field names match
// without regard to letter case.
class KELMACC_API Recordset {
 public:
  virtual ~Recordset() = default;
  // True when there is no current row (right after Execute: no row found).
  virtual bool Eof() const = 0;
  // The named column of the current row. Error 3265 when the record set has no
  // such column, error 3021 when there is no current row.
  virtual Value Field(std::string_view name) const = 0;
  // Moves to the next row.
  virtual void MoveNext() = 0;
  // Ends the record set; further use fails.
  virtual void Close() = 0;
};

class KELMACC_API Connection {
 public:
  virtual ~Connection() = default;
  // Runs `command` with `parameters` bound to its "?" markers in order and
  // returns its record set. Another command may run on the connection while a
  // record set it returned is still open.
  virtual std::unique_ptr<Recordset> Execute(
      std::string_view command, const std::vector<Parameter>& parameters) = 0;
};

// A record set that holds all of its rows in memory. Adapters read the whole
// result into one, so that the statement is finished at once and the
// connection is free for the next command on any driver.
class KELMACC_API BufferedRecordset : public Recordset {
 public:
  BufferedRecordset(std::vector<std::string> columns,
                    std::vector<std::vector<Value>> rows);
  // Column names shared with the statement that read them, so that a kept
  // statement need not copy them for every result.
  BufferedRecordset(std::shared_ptr<const std::vector<std::string>> columns,
                    std::vector<std::vector<Value>> rows);
  bool Eof() const override;
  Value Field(std::string_view name) const override;
  void MoveNext() override;
  void Close() override;

 private:
  void RequireOpen() const;
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<std::vector<Value>> rows_;
  size_t current_ = 0;
  bool closed_ = false;
};

}  // namespace kelmacc::db

#endif  // KELMACC_DB_CONNECTION_H_
