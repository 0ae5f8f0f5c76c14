/*
 * Implements the field values, date helpers and in-memory record set of the database layer. A
 * Value keeps one of several alternatives in a variant, and its conversions test for each in turn,
 * so that only Null reaches the error at their end. A BufferedRecordset gets its rows at
 * construction and is read forward only: Eof and Field look at the current row, MoveNext steps on,
 * and after Close each of these calls throws.
 */
#include "kelmacc/db/connection.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "kelmacc/base/ascii.h"
#include "kelmacc/base/error.h"

namespace kelmacc::db {
namespace {

Error InvalidUseOfNull() {
  return Error(kInvalidUseOfNull, "Invalid use of Null");
}

}  // namespace

bool IsCalendarDate(const Date& date) {
  // The month must be checked before the table below is indexed with month - 1.
  if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 ||
      date.day < 1) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // 2000 is a leap year because 400 divides it; 1900 is not, since 100 divides it and 400 does
  // not, so 29 February 1900 is refused.
  const bool leap =
      (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  return date.day <= kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
}

Error InvalidDateParameter(const Date& date) {
  return Error(kDatabaseError,
               "The date parameter " + std::to_string(date.year) + "-" +
                   std::to_string(date.month) + "-" + std::to_string(date.day) +
                   " is not a calendar date");
}

std::string IsoText(const Date& date) {
  // The common case without snprintf: it runs for every day lookup.
  if (date.year >= 0 && date.year <= 9999 && date.month >= 0 &&
      date.month <= 99 && date.day >= 0 && date.day <= 99) {
    // Only the last digit of `n` is kept, so each division needs no remainder of its own: for 2014
    // the quotients 2, 20, 201 and 2014 give '2', '0', '1', '4'.
    const auto digit = [](int n) { return static_cast<char>('0' + n % 10); };
    return {digit(date.year / 1000),
            digit(date.year / 100),
            digit(date.year / 10),
            digit(date.year),
            '-',
            digit(date.month / 10),
            digit(date.month),
            '-',
            digit(date.day / 10),
            digit(date.day)};
  }
  // Dates with a part outside those ranges still get a text, for instance a year of five digits,
  // which "%04d" writes in full.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d",
                static_cast<int>(date.year), date.month, date.day);
  return text;
}

Value Value::Text(std::string text) { return Value(Storage(std::move(text))); }
Value Value::Integer(int64_t number) { return Value(Storage(number)); }
Value Value::Real(double number) { return Value(Storage(number)); }
// The wrapper type keeps an exact decimal apart from a text, so kind() reports a number although
// characters are stored.
Value Value::Decimal(std::string exact_text) {
  return Value(Storage(DecimalText{std::move(exact_text)}));
}

Value::Kind Value::kind() const {
  // The indexes follow the order of the alternatives in Storage: 0 is monostate, 1 is std::string,
  // and the three number forms come after. Reordering them there changes the answers here.
  switch (storage_.index()) {
    case 0:
      return Kind::kNull;
    case 1:
      return Kind::kText;
    default:
      return Kind::kNumber;
  }
}

std::string Value::AsText() const {
  if (const auto* text = std::get_if<std::string>(&storage_)) return *text;
  if (const auto* integer = std::get_if<int64_t>(&storage_)) {
    return std::to_string(*integer);
  }
  if (const auto* real = std::get_if<double>(&storage_))
    return NumberText(*real);
  if (const auto* decimal = std::get_if<DecimalText>(&storage_)) {
    // Plain digits without trailing fractional zeros: "100.0050" -> "100.005".
    std::string text = decimal->text;
    // Without a point the trailing zeros count, so "100" must stay "100". With one, the loop stops
    // at the point at the latest, and "100.0000" becomes "100." and then "100".
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return text;
  }
  throw InvalidUseOfNull();
}

Currency Value::AsCurrency() const {
  if (const auto* integer = std::get_if<int64_t>(&storage_)) {
    return Currency::FromUnits(*integer);
  }
  if (const auto* real = std::get_if<double>(&storage_)) {
    return Currency::FromDouble(*real);
  }
  if (const auto* decimal = std::get_if<DecimalText>(&storage_)) {
    return Currency::FromDecimalText(decimal->text);
  }
  if (const auto* text = std::get_if<std::string>(&storage_)) {
    // Only spaces are trimmed, not tabs. For " 12.50 " the first and last other characters are at
    // 1 and 5, which gives the five characters "12.50". An empty or blank text is a type mismatch,
    // not zero.
    const size_t first = text->find_first_not_of(' ');
    if (first == std::string::npos) throw TypeMismatch();
    return Currency::FromDecimalText(std::string_view(*text).substr(
        first, text->find_last_not_of(' ') - first + 1));
  }
  throw InvalidUseOfNull();
}

BufferedRecordset::BufferedRecordset(std::vector<std::string> columns,
                                     std::vector<std::vector<Value>> rows)
    : columns_(
          std::make_shared<const std::vector<std::string>>(std::move(columns))),
      rows_(std::move(rows)) {}

BufferedRecordset::BufferedRecordset(
    std::shared_ptr<const std::vector<std::string>> columns,
    std::vector<std::vector<Value>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

void BufferedRecordset::RequireOpen() const {
  if (closed_) {
    throw Error(kObjectClosed,
                "Operation is not allowed when the object is closed.");
  }
}

// A closed record set throws here instead of answering true, so a loop on Eof can't mistake it for
// one without rows.
bool BufferedRecordset::Eof() const {
  RequireOpen();
  return current_ >= rows_.size();
}

Value BufferedRecordset::Field(std::string_view name) const {
  RequireOpen();
  const std::vector<std::string>& columns = *columns_;
  // The name is looked up before the row is checked, so an unknown column gives kItemNotFound even
  // past the last row. When two columns share a name, the first one is returned.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!EqualsIgnoringAsciiCase(columns[i], name)) continue;
    if (current_ >= rows_.size()) {
      throw Error(kNoCurrentRecord,
                  "Either BOF or EOF is True, or the current record has been "
                  "deleted. Requested operation requires a current record.");
    }
    // The column's position is used on the row directly, so each row must hold its values in the
    // order of the column names, one for each name.
    return rows_[current_][i];
  }
  throw Error(kItemNotFound,
              "Item cannot be found in the collection corresponding to the "
              "requested name or ordinal: " +
                  std::string(name));
}

void BufferedRecordset::MoveNext() {
  RequireOpen();
  // At the end the position stays at rows_.size(), so further calls do nothing and Eof stays true.
  if (current_ < rows_.size()) ++current_;
}

void BufferedRecordset::Close() {
  // A second Close throws as well, like any other use after the first.
  RequireOpen();
  closed_ = true;
  // Releases the values now instead of at destruction. The column names stay, as a statement may
  // share them.
  rows_.clear();
}

}  // namespace kelmacc::db
