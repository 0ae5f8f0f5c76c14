#include "com/ado_connection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "com/dispatch_call.h"
#include "com/guids.h"
#include "com/wide_text.h"
#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_text.h"

namespace kelmacc::com {
namespace {

std::atomic<long> adapters_alive{0};

// ADO's enumeration values used here.
constexpr LONG kAdCmdText = 1;
constexpr LONG kAdParamInput = 1;
constexpr LONG kAdInteger = 3;
constexpr LONG kAdBigInt = 20;
constexpr LONG kAdVarChar = 200;
constexpr LONG kAdVarWChar = 202;
constexpr LONG kAdDBDate = 133;
// ADO's error numbers for a connection that cannot serve the command: the
// object is closed (adErrObjectClosed), or the connection is closed or
// invalid in this context (adErrInvalidConnection).
constexpr int32_t kAdErrObjectClosed = kObjectClosed;
constexpr int32_t kAdErrInvalidConnection = 3709;

// The size every text parameter is declared with: characters of an
// adVarWChar, bytes of an adVarChar.
constexpr LONG kAdTextSize = 4000;
// DB_E_ABORTLIMITREACHED, what ADO raises when a command's CommandTimeout
// runs out ("Query timeout expired", SQLSTATE HYT00).
constexpr int32_t kAdoQueryTimeout = static_cast<int32_t>(0x80040E31u);

using Object = win32::ComPtr<IDispatch>;

// The decimal text of the number whose digits are `digits`, divided by
// 10^scale, with its sign.
std::string ScaledText(bool negative, const std::string& digits, int scale) {
  const size_t places = static_cast<size_t>(scale);
  const std::string padded =
      digits.size() > places
          ? digits
          : std::string(places + 1 - digits.size(), '0').append(digits);
  std::string text;
  if (negative && padded.find_first_not_of('0') != std::string::npos)
    text += '-';
  text.append(padded, 0, padded.size() - places);
  if (places > 0) text.append(".").append(padded, padded.size() - places);
  return text;
}

// The decimal digits of the 96-bit number hi:lo.
std::string Digits96(uint32_t hi, uint64_t lo) {
  uint32_t parts[3] = {hi, static_cast<uint32_t>(lo >> 32),
                       static_cast<uint32_t>(lo)};
  std::string digits;
  while (parts[0] != 0 || parts[1] != 0 || parts[2] != 0) {
    uint64_t remainder = 0;
    for (uint32_t& part : parts) {
      const uint64_t current = (remainder << 32) | part;
      part = static_cast<uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits += static_cast<char>('0' + remainder);
  }
  if (digits.empty()) return "0";
  return std::string(digits.rbegin(), digits.rend());
}

db::Value ConvertedToText(const VARIANT& value) {
  Variant text;
  if (FAILED(VariantChangeTypeEx(text.get(), const_cast<VARIANT*>(&value),
                                 LOCALE_INVARIANT, 0, VT_BSTR)))
    throw TypeMismatch();
  return db::Value::Text(FromBstr(text.get()->bstrVal));
}

// How a text parameter is bound. The columns the commands compare texts with
// are varchar: on SQL Server an nvarchar parameter against a varchar column
// converts the column, which turns an index seek into a scan of the table.
// So a text the ANSI code page holds exactly goes as adVarChar (ADO converts
// it to that code page); any other goes as adVarWChar, so that it still
// reaches the server unchanged. With UTF-8 as the ANSI code page (65001)
// every text is exact: all go as adVarChar, sized in UTF-8 bytes. The size is
// the same for every text (one parameter declaration, so the server keeps one
// plan for the command), except for a text too long for it, which is bound with
// its own length.
struct TextBinding {
  LONG type;
  LONG size;
};

TextBinding BindingOf(const std::string& text) {
  if (const std::optional<std::string> ansi = win32::Utf8ToAnsi(text)) {
    return {kAdVarChar, std::max(kAdTextSize, static_cast<LONG>(ansi->size()))};
  }
  return {kAdVarWChar,
          std::max(kAdTextSize, static_cast<LONG>(Widen(text).size()))};
}

// Runs `call`, naming the cause of an ADO failure whose number tells it, so
// that the windows say what the cashier can do about it.
template <typename Call>
auto NamingCauses(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (Error& error) {
    if (error.cause() == Cause::kUnknown &&
        (error.number() == kAdErrObjectClosed ||
         error.number() == kAdErrInvalidConnection)) {
      error.WithCause(Cause::kStoreUnreachable);
    } else if (error.number() == kAdoQueryTimeout) {
      // The command ran out of its CommandTimeout, on a lock as a rule.
      error.WithCause(Cause::kStoreBusy);
    }
    throw;
  }
}

class AdoRecordset : public db::Recordset {
 public:
  explicit AdoRecordset(Object recordset) : recordset_(std::move(recordset)) {}
  ~AdoRecordset() override {
    if (!closed_) {
      try {
        Close();
      } catch (...) {
        // A record set that cannot close is released all the same.
      }
    }
  }

  bool Eof() const override {
    return NamingCauses([&] {
      Variant eof = Invoke(recordset_.get(), L"EOF", DISPATCH_PROPERTYGET);
      if (FAILED(VariantChangeType(eof.get(), eof.get(), 0, VT_BOOL)))
        throw TypeMismatch();
      return eof.get()->boolVal != VARIANT_FALSE;
    });
  }

  db::Value Field(std::string_view name) const override {
    return NamingCauses([&] { return FieldValue(name); });
  }

  void MoveNext() override {
    NamingCauses(
        [&] { Invoke(recordset_.get(), L"MoveNext", DISPATCH_METHOD); });
  }

  void Close() override {
    closed_ = true;
    NamingCauses([&] { Invoke(recordset_.get(), L"Close", DISPATCH_METHOD); });
  }

 private:
  db::Value FieldValue(std::string_view name) const {
    const Object fields =
        TakeDispatch(Invoke(recordset_.get(), L"Fields", DISPATCH_PROPERTYGET));
    const std::wstring wide = Widen(name);
    Variant key = Variant::Text(wide.data(), static_cast<UINT>(wide.size()));
    const Object field = TakeDispatch(
        Invoke(fields.get(), L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
               {key.get()}));
    Variant value = Invoke(field.get(), L"Value", DISPATCH_PROPERTYGET);
    return ValueOfVariant(*value);
  }

  Object recordset_;
  bool closed_ = false;
};

// A new ADODB.Command that runs `command` as text on `connection`.
Object NewCommand(IDispatch* connection, std::string_view command) {
  CLSID command_class;
  if (FAILED(CLSIDFromProgID(L"ADODB.Command", &command_class))) {
    throw Error(429,
                "ActiveX component can't create object (ADODB.Command): "
                "ADO is not registered");
  }
  Object ado_command;
  if (FAILED(CoCreateInstance(command_class, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDispatch, ado_command.PutVoid()))) {
    throw Error(429, "ActiveX component can't create object (ADODB.Command)");
  }
  Variant active_connection = Variant::Dispatch(connection);
  Invoke(ado_command.get(), L"ActiveConnection", DISPATCH_PROPERTYPUTREF,
         {active_connection.get()});
  const std::wstring text = Widen(command);
  Variant command_text =
      Variant::Text(text.data(), static_cast<UINT>(text.size()));
  Invoke(ado_command.get(), L"CommandText", DISPATCH_PROPERTYPUT,
         {command_text.get()});
  Variant command_type = Variant::Long(kAdCmdText);
  Invoke(ado_command.get(), L"CommandType", DISPATCH_PROPERTYPUT,
         {command_type.get()});
  // ADO's own default is 30 s, and a command does not take its connection's
  // CommandTimeout: every command is given the library's bound.
  Variant command_timeout = Variant::Long(db::kStoreWaitSeconds);
  Invoke(ado_command.get(), L"CommandTimeout", DISPATCH_PROPERTYPUT,
         {command_timeout.get()});
  return ado_command;
}

// What CreateParameter is told of one parameter besides its direction.
struct ParameterBinding {
  Variant type;
  Variant size;
  Variant value;
};

ParameterBinding BindingOfText(const std::string& text) {
  const TextBinding binding = BindingOf(text);
  const std::wstring wide = Widen(text);
  return {Variant::Long(binding.type), Variant::Long(binding.size),
          Variant::Text(wide.data(), static_cast<UINT>(wide.size()))};
}

// A date travels as an OLE date, bound as adDBDate: the server never reads it
// as a text in its session's date format.
ParameterBinding BindingOfDate(const db::Date& date) {
  if (!db::IsCalendarDate(date)) throw db::InvalidDateParameter(date);
  SYSTEMTIME day = {};
  day.wYear = static_cast<WORD>(date.year);
  day.wMonth = static_cast<WORD>(date.month);
  day.wDay = static_cast<WORD>(date.day);
  double ole_date = 0;
  if (!SystemTimeToVariantTime(&day, &ole_date)) {
    throw db::InvalidDateParameter(date);
  }
  return {Variant::Long(kAdDBDate), Variant::Long(0), Variant::Date(ole_date)};
}

// adInteger when the number fits in 32 bits, else adBigInt.
ParameterBinding BindingOfNumber(int64_t number) {
  if (number >= INT32_MIN && number <= INT32_MAX) {
    return {Variant::Long(kAdInteger), Variant::Long(4),
            Variant::Long(static_cast<LONG>(number))};
  }
  return {Variant::Long(kAdBigInt), Variant::Long(8), Variant::Int64(number)};
}

ParameterBinding BindingOfParameter(const db::Parameter& parameter) {
  if (const auto* text = std::get_if<std::string>(&parameter)) {
    return BindingOfText(*text);
  }
  if (const auto* date = std::get_if<db::Date>(&parameter)) {
    return BindingOfDate(*date);
  }
  return BindingOfNumber(std::get<int64_t>(parameter));
}

// Appends `parameters` in their order to the command's Parameters, as
// unnamed input parameters.
void AppendParameters(IDispatch* ado_command,
                      const std::vector<db::Parameter>& parameters) {
  if (parameters.empty()) return;
  const Object list =
      TakeDispatch(Invoke(ado_command, L"Parameters", DISPATCH_PROPERTYGET));
  for (const db::Parameter& parameter : parameters) {
    const ParameterBinding binding = BindingOfParameter(parameter);
    Variant name = Variant::Text(L"", 0);
    Variant direction = Variant::Long(kAdParamInput);
    const Object created =
        TakeDispatch(Invoke(ado_command, L"CreateParameter", DISPATCH_METHOD,
                            {name.get(), &*binding.type, direction.get(),
                             &*binding.size, &*binding.value}));
    Variant appended = Variant::Dispatch(created.get());
    Invoke(list.get(), L"Append", DISPATCH_METHOD, {appended.get()});
  }
}

class AdoConnection : public db::Connection {
 public:
  explicit AdoConnection(Object connection)
      : connection_(std::move(connection)) {
    ++adapters_alive;
  }
  ~AdoConnection() override {
    // Released before the count drops: the DLL stays while the release runs.
    connection_.Reset();
    --adapters_alive;
  }

  std::unique_ptr<db::Recordset> Execute(
      std::string_view command,
      const std::vector<db::Parameter>& parameters) override {
    return NamingCauses([&]() -> std::unique_ptr<db::Recordset> {
      const Object ado_command = NewCommand(connection_.get(), command);
      AppendParameters(ado_command.get(), parameters);
      return std::make_unique<AdoRecordset>(
          TakeDispatch(Invoke(ado_command.get(), L"Execute", DISPATCH_METHOD)));
    });
  }

 private:
  Object connection_;
};

}  // namespace

std::shared_ptr<db::Connection> MakeAdoConnection(IUnknown* host_connection) {
  if (host_connection == nullptr) return nullptr;
  Object dispatch;
  if (FAILED(
          host_connection->QueryInterface(IID_IDispatch, dispatch.PutVoid()))) {
    throw TypeMismatch();
  }
  return std::make_shared<AdoConnection>(std::move(dispatch));
}

long AdoConnectionsAlive() { return adapters_alive.load(); }

db::Value ValueOfVariant(const VARIANT& value) {
  const VARTYPE type = value.vt;
  if (type & VT_BYREF) {
    Variant copy;
    if (FAILED(VariantCopyInd(copy.get(), const_cast<VARIANT*>(&value))))
      throw TypeMismatch();
    return ValueOfVariant(*copy);
  }
  switch (type) {
    case VT_NULL:
      return db::Value::Null();
    case VT_EMPTY:
      return db::Value::Text("");
    case VT_BSTR:
      return db::Value::Text(FromBstr(value.bstrVal));
    case VT_CY: {
      const int64_t raw = value.cyVal.int64;
      const uint64_t magnitude =
          raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
      return db::Value::Decimal(
          ScaledText(raw < 0, std::to_string(magnitude), 4));
    }
    case VT_DECIMAL: {
      const DECIMAL& d = value.decVal;
      return db::Value::Decimal(ScaledText((d.sign & DECIMAL_NEG) != 0,
                                           Digits96(d.Hi32, d.Lo64), d.scale));
    }
    case VT_R8:
      return db::Value::Real(value.dblVal);
    case VT_R4:
      return db::Value::Real(value.fltVal);
    case VT_I1:
      return db::Value::Integer(value.cVal);
    case VT_UI1:
      return db::Value::Integer(value.bVal);
    case VT_I2:
      return db::Value::Integer(value.iVal);
    case VT_UI2:
      return db::Value::Integer(value.uiVal);
    case VT_I4:
      return db::Value::Integer(value.lVal);
    case VT_INT:
      return db::Value::Integer(value.intVal);
    case VT_UI4:
      return db::Value::Integer(value.ulVal);
    case VT_UINT:
      return db::Value::Integer(value.uintVal);
    case VT_I8:
      return db::Value::Integer(value.llVal);
    case VT_UI8:
      if (value.ullVal > static_cast<ULONGLONG>(INT64_MAX)) {
        return db::Value::Decimal(std::to_string(value.ullVal));
      }
      return db::Value::Integer(static_cast<int64_t>(value.ullVal));
    case VT_BOOL:
      // As Visual Basic converts a Boolean to a number: True is -1.
      return db::Value::Integer(value.boolVal != VARIANT_FALSE ? -1 : 0);
    default:
      // Dates and anything else: the text the variant converts to.
      return ConvertedToText(value);
  }
}

}  // namespace kelmacc::com
