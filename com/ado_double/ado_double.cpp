// TEST DOUBLE of ADO, for the tests under Wine only.
//
// Wine's own ADO cannot open a connection, so the tests register this small
// in-process server in their own Wine prefix in its place: ADODB.Connection
// (with ADO's _Connection IID), ADODB.Command with CreateParameter and
// Parameters.Append, record sets with EOF, Fields (by name or index, Count),
// Field Name and Value, MoveNext and Close; a command's CommandTimeout (30 s
// unless set, 0 for no limit) bounds its wait for a store another connection
// holds locked, and one that runs out raises ADO's "Query timeout expired"
// (DB_E_ABORTLIMITREACHED). Everything is late-bound by name,
// as the library and script hosts call ADO. Commands run through Wine's
// odbc32, which reaches the machine's unixODBC and its SQLite driver, on the
// tests' SQLite store files. Values come back typed as SQL Server's ADO gives
// them: money columns as CURRENCY, decimals as DECIMAL, whole numbers, doubles,
// texts, and Null as VT_NULL. Errors are raised as ADO raises them: a
// provider failure as E_FAIL with the driver's message, record-set misuse
// with ADO's numbers (3021, 3265, 3704).
//
// AdoDoubleConnectionReferences() reports the references held on all live
// connections, so a test can see a holder let go. AdoDoubleCommandLog() gives
// one line for each command run since AdoDoubleClearCommandLog(): how many
// record sets of the command's connection were still open when it ran, and
// the type and size of each parameter as CreateParameter received them
// ("open=0 200:4000 133:0"), so a test can see what a caller bound and
// whether it ran a command while a result of the connection was open (which
// SQL Server without multiple active result sets serves on a second,
// implicit connection). It is never installed on a
// till: a till has Microsoft's ADO.
#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <objbase.h>
#include <oleauto.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/win32_handle.h"

namespace {

using kelmacc::win32::ComPtr;

// Names the type library that DllUnregisterServer removes. Registration does not use it, because
// there the library is loaded from the DLL's own path.
constexpr GUID kLibidAdo25 = {0x00000205,
                              0x0000,
                              0x0010,
                              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
// Connection::Answers accepts this IID and Command asks for it when ActiveConnection is set, so it
// is also the check that an object is one of the connections defined here.
constexpr GUID kIidConnection = {
    0x00000550,
    0x0000,
    0x0010,
    {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
// The test double's own class identities (not Microsoft's).
constexpr GUID kClsidConnection = {
    0x5C0B6A51,
    0x8E3D,
    0x4B0F,
    {0x9A, 0x2E, 0x61, 0x7D, 0x0C, 0x43, 0xB1, 0x01}};
constexpr GUID kClsidCommand = {
    0x5C0B6A51,
    0x8E3D,
    0x4B0F,
    {0x9A, 0x2E, 0x61, 0x7D, 0x0C, 0x43, 0xB1, 0x02}};

// Set by DllMain at process attach, so that DllRegisterServer can ask for the path of this DLL and
// not that of the host program.
HMODULE module_handle = nullptr;
// Counts each DispatchObject from constructor to destructor, including fields and parameters.
// DllCanUnloadNow refuses to unload while it is above zero.
std::atomic<long> objects_alive{0};
// Holds both LockServer calls and references to the two class factories, which keep no count of
// their own.
std::atomic<long> server_locks{0};
// Counts references, not connections: one connection with three holders adds three.
std::atomic<long> connection_references{0};

std::mutex command_log_mutex;
std::wstring command_log;  // guarded by command_log_mutex

// Appends one line under the lock, since commands may run on several threads. The newline ends
// each line, so the log can be split without a special case for the last one.
void LogCommand(const std::wstring& line) {
  std::lock_guard<std::mutex> lock(command_log_mutex);
  command_log += line + L"\n";
}

// A failure raised to the caller as DISP_E_EXCEPTION.
struct Raised {
  // Becomes EXCEPINFO::scode. The Invoke that catches this returns DISP_E_EXCEPTION itself, so a
  // caller finds the real number in the EXCEPINFO.
  HRESULT scode;
  std::wstring description;
};

// Leaves by a C++ exception, so it may be used only below DispatchObject::Invoke, which turns it
// into EXCEPINFO. Thrown from another COM method it would cross the COM boundary.
[[noreturn]] void Raise(HRESULT scode, std::wstring description) {
  throw Raised{scode, std::move(description)};
}
// Puts ADO's decimal error number into the low word of an 0x800A.... HRESULT: 3021 is 0x0BCD, so
// the caller sees 0x800A0BCD.
[[noreturn]] void RaiseAdo(int number, std::wstring description) {
  Raise(static_cast<HRESULT>(0x800A0000u | static_cast<unsigned>(number)),
        std::move(description));
}

// Compares without regard to case, as late-bound callers may write a name in any case. The sizes
// are compared first because std::equal reads as many characters of b as a has.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The arguments of one Invoke, in their written order.
class Args {
 public:
  // Borrows the DISPPARAMS of the running Invoke. The pointers the methods return lead into the
  // caller's arguments, so a value that must outlive the call has to be copied.
  explicit Args(DISPPARAMS* params) : params_(params) {}
  // Positional argument i, or nullptr when it is missing.
  VARIANT* At(UINT i) const {
    // Named arguments stand at the front of rgvarg and are not positional. A plain property put
    // has cArgs 1 and cNamedArgs 1, so At(0) gives nullptr there and the value is read with
    // PutValue().
    const UINT positional = params_->cArgs - params_->cNamedArgs;
    if (i >= positional) return nullptr;
    // COM passes arguments last to first. With five arguments, argument 0 is rgvarg[4] and
    // argument 4 is rgvarg[0].
    VARIANT* v = &params_->rgvarg[params_->cArgs - 1 - i];
    while (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
    // An optional argument that the caller skipped still takes a slot, marked by this error code.
    // It counts as missing, so that the default applies.
    if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) return nullptr;
    return v;
  }
  // The value of a property put.
  VARIANT* PutValue() const {
    if (params_->cArgs == 0) Raise(DISP_E_BADPARAMCOUNT, L"No value");
    // In a property put the new value is the named argument DISPID_PROPERTYPUT, and named
    // arguments come first in rgvarg.
    VARIANT* v = &params_->rgvarg[0];
    while (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
    return v;
  }
  // At() for an argument the member cannot do without: a missing or skipped one is raised as an
  // error, so the result is not null.
  VARIANT* Required(UINT i) const {
    VARIANT* v = At(i);
    if (v == nullptr) Raise(DISP_E_PARAMNOTFOUND, L"Argument not optional");
    return v;
  }

 private:
  DISPPARAMS* params_;
};

// Converts with the invariant locale, so that a number gets a decimal point whatever the user's
// regional settings are. A value with no text form, such as VT_NULL, is raised as a type mismatch.
std::wstring TextOf(VARIANT* v) {
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeTypeEx(&text, v, LOCALE_INVARIANT, 0, VT_BSTR)))
    Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
  // Takes the length from the BSTR and not from a terminator, so a null character inside the text
  // does not cut it short.
  std::wstring out(text.bstrVal, SysStringLen(text.bstrVal));
  VariantClear(&text);
  return out;
}

LONG LongOf(VARIANT* v) {
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, v, 0, VT_I4)))
    Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
  // A VT_I4 owns no memory, so unlike TextOf there is nothing to clear.
  return number.lVal;
}

void SetText(VARIANT* out, const std::wstring& text) {
  // A caller that wants no result passes null, and the setters then do nothing. They also write
  // without clearing first, relying on Invoke having initialised the variant.
  if (out == nullptr) return;
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
void SetBool(VARIANT* out, bool value) {
  if (out == nullptr) return;
  out->vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored in boolVal as it is.
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
void SetLong(VARIANT* out, LONG value) {
  if (out == nullptr) return;
  out->vt = VT_I4;
  out->lVal = value;
}

// An IDispatch whose members are found by name in a fixed list; DISPIDs are
// indices into it.
class DispatchObject : public IDispatch {
 public:
  // The order of `members` is part of each class's code: the index of a name is its DISPID and the
  // case number in Call. Inserting a name in the middle shifts the cases after it.
  explicit DispatchObject(std::vector<std::wstring> members)
      : members_(std::move(members)) {
    ++objects_alive;
  }
  // Virtual because Release deletes through this base, and the derived classes own variants and
  // references that must be freed.
  virtual ~DispatchObject() { --objects_alive; }

  // Hands out the IDispatch pointer for each IID it accepts, including one accepted by Answers.
  // Through it a caller can use the methods of IDispatch and no further vtable entries.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        Answers(iid)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    Counted(+1);
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // Runs while this holder's reference still exists. After the decrement another thread, or the
    // delete below, may have destroyed the object, and the virtual call would touch freed memory.
    Counted(-1);
    // Works on the value the decrement returned. Reading refs_ again could give a later count, or
    // read an object that is already gone.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return E_NOTIMPL;
  }
  // Looks up names[0], the member. Any further names stand for argument names, which no class here
  // defines, and they get DISPID_UNKNOWN.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count,
                                          LCID, DISPID* ids) override {
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) continue;
      for (size_t m = 0; m < members_.size(); ++m) {
        if (SameName(members_[m], names[i])) ids[i] = static_cast<DISPID>(m);
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    // DISPID_VALUE (0) is the first member of every list: the default.
    if (id < 0 || static_cast<size_t>(id) >= members_.size())
      return DISP_E_MEMBERNOTFOUND;
    // Gives the setters a blank variant to write to, and leaves VT_EMPTY as the result of members
    // that return nothing, such as MoveNext.
    if (result != nullptr) VariantInit(result);
    // No C++ exception may cross a COM call, so each one ends here: Raised becomes
    // DISP_E_EXCEPTION with details, anything else E_OUTOFMEMORY.
    try {
      Call(static_cast<size_t>(id), flags, Args(params), result);
      return S_OK;
    } catch (const Raised& raised) {
      if (info != nullptr) {
        *info = EXCEPINFO{};
        // The caller owns the two strings placed in the EXCEPINFO and frees them. A caller that
        // passed no EXCEPINFO still gets DISP_E_EXCEPTION, without the details.
        info->scode = raised.scode;
        info->bstrSource = SysAllocString(L"ADODB test double");
        info->bstrDescription =
            SysAllocStringLen(raised.description.data(),
                              static_cast<UINT>(raised.description.size()));
      }
      return DISP_E_EXCEPTION;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 protected:
  virtual void Call(size_t member, WORD flags, const Args& args,
                    VARIANT* result) = 0;
  // Lets a class accept one more IID in QueryInterface besides IUnknown and IDispatch.
  virtual bool Answers(REFIID) const { return false; }
  // Told of each AddRef (+1) and Release (-1). The reference an object is born with is not
  // reported, so a class that counts must add that one in its own constructor.
  virtual void Counted(int) {}

 private:
  // An object starts with one reference, owned by whoever called new. It has to go to
  // ComPtr::Attach or SetObject; adding another reference for that owner would leak the object.
  std::atomic<ULONG> refs_{1};
  std::vector<std::wstring> members_;
};

// Hands `object` (one reference, which it takes over) out as a result.
void SetObject(VARIANT* out, IDispatch* object) {
  // Holding the object in a ComPtr first means that it is released, not leaked, when the caller
  // wants no result.
  ComPtr<IDispatch> given;
  given.Attach(object);
  if (out == nullptr) return;
  out->vt = VT_DISPATCH;
  out->pdispVal = given.Detach();
}

// ODBC handles of one open connection, shared by its commands.
struct OdbcLink {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ~OdbcLink() {
    // ODBC demands this order: disconnect, free the connection handle, then free the environment
    // it was allocated from. The null checks cover an Open that failed halfway.
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// Whether the last failure on `stmt` is the SQLite driver's "database is
// locked" (SQLite's codes 5 and 6).
bool Locked(SQLHSTMT stmt) {
  SQLWCHAR state[6] = {};
  SQLWCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native,
                                    message, 1024, &length)))
    return false;
  return (native == 5 || native == 6) &&
         std::wcsstr(reinterpret_cast<wchar_t*>(message), L"locked") != nullptr;
}

// DB_E_ABORTLIMITREACHED: ADO's error for a command whose CommandTimeout ran
// out.
constexpr HRESULT kQueryTimeout = static_cast<HRESULT>(0x80040E31u);

// A failure of the driver, raised as a provider's failure; for a command
// (`command`), a store still locked when the command's wait ended is raised
// as ADO raises a command's time-out.
[[noreturn]] void RaiseOdbc(SQLSMALLINT type, SQLHANDLE handle,
                            bool command = false) {
  SQLWCHAR state[6] = {};
  SQLWCHAR message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  std::wstring text = L"ODBC call failed";
  if (SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, message,
                                   1024, &length))) {
    text = reinterpret_cast<wchar_t*>(message);
  }
  // The SQLite driver's "database is locked" (SQLite's codes 5 and 6).
  if (command && (native == 5 || native == 6) &&
      text.find(L"locked") != std::wstring::npos) {
    Raise(kQueryTimeout, L"Query timeout expired (" + text + L")");
  }
  Raise(E_FAIL, text);
}

// One column of a result.
struct Column {
  std::wstring name;
  VARTYPE type;
};

class Recordset;

// Holds a column index and no value. Value is looked up when it is asked for, so a Field obtained
// before MoveNext gives the value of the new current row afterwards.
class Field : public DispatchObject {
 public:
  Field(Recordset* owner, size_t index);
  ~Field() override;

 protected:
  void Call(size_t member, WORD, const Args&, VARIANT* result) override;

 private:
  ComPtr<Recordset> owner_;
  size_t index_;
};

// Keeps its record set but is not kept by it, as each call of Recordset.Fields makes a new one.
// That avoids a reference cycle that would hold both forever.
class Fields : public DispatchObject {
 public:
  explicit Fields(Recordset* owner);
  ~Fields() override;

 protected:
  void Call(size_t member, WORD, const Args& args, VARIANT* result) override;

 private:
  ComPtr<Recordset> owner_;
};

// Holds a whole result in memory, with no ODBC handle, so it stays readable after the connection
// has closed. It owns the raw VARIANTs in rows_ and clears them in its destructor; copying rows_
// would leave two owners for the same strings.
class Recordset : public DispatchObject {
 public:
  // `open` counts the open record sets of the connection; this one is open
  // until it is closed or released.
  Recordset(std::vector<Column> columns, std::vector<std::vector<VARIANT>> rows,
            std::shared_ptr<std::atomic<long>> open)
      : DispatchObject({L"Fields", L"EOF", L"MoveNext", L"Close", L"State"}),
        columns_(std::move(columns)),
        rows_(std::move(rows)),
        open_(std::move(open)) {
    ++*open_;
  }
  ~Recordset() override {
    // Close has already lowered the count for a closed record set, so lowering it again here would
    // count that one twice.
    if (!closed_) --*open_;
    for (auto& row : rows_)
      for (VARIANT& v : row) VariantClear(&v);
  }

  void RequireOpen() const {
    if (closed_)
      RaiseAdo(3704, L"Operation is not allowed when the object is closed.");
  }
  // Finds a column by name or by zero-based position. The text "1" is taken as a name, while the
  // number 1 is the second column. If two columns share a name, the first one wins.
  size_t ColumnIndex(VARIANT* key) const {
    RequireOpen();
    if (key->vt == VT_BSTR) {
      const std::wstring name(key->bstrVal, SysStringLen(key->bstrVal));
      for (size_t i = 0; i < columns_.size(); ++i)
        if (SameName(columns_[i].name, name)) return i;
    } else {
      const LONG i = LongOf(key);
      if (i >= 0 && static_cast<size_t>(i) < columns_.size())
        return static_cast<size_t>(i);
    }
    RaiseAdo(3265,
             L"Item cannot be found in the collection corresponding to the "
             L"requested name or ordinal.");
  }
  // Works after Close too, since closing keeps the columns; the same holds for ColumnName.
  size_t ColumnCount() const { return columns_.size(); }
  const std::wstring& ColumnName(size_t i) const { return columns_[i].name; }
  // Tests for a closed record set before testing for a current row, so a closed one gives 3704
  // even when it was also at its end. An empty result gives 3021 from the start.
  void ValueOf(size_t column, VARIANT* out) const {
    RequireOpen();
    if (current_ >= rows_.size())
      RaiseAdo(3021,
               L"Either BOF or EOF is True, or the current record has been "
               L"deleted. Requested operation requires a current record.");
    if (out != nullptr)
      VariantCopy(out, const_cast<VARIANT*>(&rows_[current_][column]));
  }

 protected:
  void Call(size_t member, WORD, const Args& args, VARIANT* result) override {
    switch (member) {
      case 0:  // Fields, or Fields(key): the collection's default member
        // Checked here because making a Fields object touches no data, so a closed record set
        // would otherwise go unnoticed until a later call.
        RequireOpen();
        if (VARIANT* key = args.At(0)) {
          SetObject(result, new Field(this, ColumnIndex(key)));
        } else {
          SetObject(result, new Fields(this));
        }
        return;
      case 1:  // EOF
        RequireOpen();
        // With two rows, current_ 0 and 1 are rows and 2 is the end. An empty result is at its end
        // at once.
        SetBool(result, current_ >= rows_.size());
        return;
      case 2:  // MoveNext
        RequireOpen();
        // One step past the last row is allowed and reaches EOF; the next one raises. This keeps
        // current_ from passing rows_.size().
        if (current_ >= rows_.size())
          RaiseAdo(3021, L"Either BOF or EOF is True.");
        ++current_;
        return;
      case 3:  // Close
        // A second Close therefore raises 3704, so callers have to remember whether they have
        // closed already.
        RequireOpen();
        closed_ = true;
        --*open_;
        return;
      default:  // State: adStateClosed 0, adStateOpen 1
        // Answers without RequireOpen, since a closed record set must be able to say that it is
        // closed.
        SetLong(result, closed_ ? 0 : 1);
        return;
    }
  }

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<VARIANT>> rows_;
  size_t current_ = 0;
  bool closed_ = false;
  std::shared_ptr<std::atomic<long>> open_;
};

Field::Field(Recordset* owner, size_t index)
    : DispatchObject({L"Value", L"Name"}), owner_(owner), index_(index) {}
// Defined here and not in the class because releasing owner_ needs the full Recordset type, which
// is only declared where Field is. Fields follows the same pattern.
Field::~Field() = default;
void Field::Call(size_t member, WORD, const Args&, VARIANT* result) {
  if (member == 0) {
    owner_->ValueOf(index_, result);
  } else {
    SetText(result, owner_->ColumnName(index_));
  }
}

Fields::Fields(Recordset* owner)
    : DispatchObject({L"Item", L"Count"}), owner_(owner) {}
Fields::~Fields() = default;
void Fields::Call(size_t member, WORD, const Args& args, VARIANT* result) {
  if (member == 0) {
    // The key goes straight to ColumnIndex, so an unknown name is raised here and not at the later
    // read of Value.
    SetObject(result,
              new Field(owner_.get(), owner_->ColumnIndex(args.Required(0))));
  } else {
    SetLong(result, static_cast<LONG>(owner_->ColumnCount()));
  }
}

class Connection : public DispatchObject {
 public:
  Connection()
      : DispatchObject({L"ConnectionString", L"Open", L"Close", L"State"}) {
    // Counts the reference the object is born with. Through CreateInstance the total goes 0, 1
    // here, 2 in QueryInterface, and back to 1 when the factory lets go, which leaves the caller's
    // own.
    ++connection_references;
  }
  ~Connection() override = default;

  // Returns a share of the handles, not a borrowed pointer, so a Close during a command cannot
  // free them under it. Raises 3709 when the connection is not open.
  std::shared_ptr<OdbcLink> Link() const {
    if (!link_)
      RaiseAdo(3709,
               L"The connection cannot be used to perform this operation. "
               L"It is either closed or invalid in this context.");
    return link_;
  }
  const std::shared_ptr<std::atomic<long>>& open_recordsets() const {
    return open_recordsets_;
  }

 protected:
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, kIidConnection);
  }
  void Counted(int change) override { connection_references += change; }
  void Call(size_t member, WORD flags, const Args& args,
            VARIANT* result) override {
    switch (member) {
      case 0:  // ConnectionString
        if (flags & DISPATCH_PROPERTYPUT) {
          connection_string_ = TextOf(args.PutValue());
        } else {
          SetText(result, connection_string_);
        }
        return;
      case 1:  // Open([ConnectionString])
        // A connection string given to Open replaces the stored one and can be read back
        // afterwards, even if the opening then fails.
        if (VARIANT* text = args.At(0)) connection_string_ = TextOf(text);
        Open();
        return;
      case 2:  // Close
        if (!link_)
          RaiseAdo(3704,
                   L"Operation is not allowed when the object is closed.");
        // Gives up this object's share. The handles are freed at once unless a running Execute
        // still holds them.
        link_.reset();
        return;
      default:
        SetLong(result, link_ ? 1 : 0);
        return;
    }
  }

 private:
  void Open() {
    auto link = std::make_shared<OdbcLink>();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &link->env);
    SQLSetEnvAttr(link->env, SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, link->env, &link->dbc);
    std::wstring text = connection_string_;
    // The SQLite driver's own wait for a lock (its Timeout keyword, 100 s
    // unless given; 0 is that default) is cut to a millisecond: a command
    // waits by its CommandTimeout (see Command::Waited).
    std::wstring lower = text;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    if (lower.find(L"timeout") == std::wstring::npos) {
      if (!text.empty() && text.back() != L';') text += L';';
      text += L"Timeout=1";
    }
    const SQLRETURN rc = SQLDriverConnectW(
        link->dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) RaiseOdbc(SQL_HANDLE_DBC, link->dbc);
    link_ = std::move(link);
  }

  std::wstring connection_string_;
  std::shared_ptr<OdbcLink> link_;
  // Shared with the record sets, which lower it when they close or are released, possibly after
  // the connection itself is gone.
  std::shared_ptr<std::atomic<long>> open_recordsets_ =
      std::make_shared<std::atomic<long>>(0);
};

// Pure storage: Command fills it in CreateParameter and reads type, size and value_ directly in
// Execute. A value that is not set stays VT_EMPTY, which Execute binds as Null.
class Parameter : public DispatchObject {
 public:
  Parameter() : DispatchObject({L"Value", L"Type", L"Direction", L"Size"}) {
    VariantInit(&value_);
  }
  ~Parameter() override { VariantClear(&value_); }
  // 202 is adVarWChar, kept when CreateParameter is called without a type.
  LONG type = 202;
  LONG size = 0;
  VARIANT value_;

 protected:
  void Call(size_t member, WORD flags, const Args& args,
            VARIANT* result) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    switch (member) {
      case 0:
        if (put) {
          VariantClear(&value_);
          // Follows a by-reference variant and copies what it points to, so the parameter does not
          // depend on a variable of the caller.
          VariantCopyInd(&value_, args.PutValue());
        } else if (result != nullptr) {
          VariantCopy(result, &value_);
        }
        return;
      case 1:
        if (put)
          type = LongOf(args.PutValue());
        else
          SetLong(result, type);
        return;
      case 2:
        // Direction reads as 1, adParamInput. A put is accepted and dropped.
        if (!put) SetLong(result, 1);
        return;
      default:
        if (put)
          size = LongOf(args.PutValue());
        else
          SetLong(result, size);
        return;
    }
  }
};

// Keeps the parameters in the order of Append, which is the order in which Execute matches them to
// the markers in the command text. Item takes a zero-based position, not a name.
class Parameters : public DispatchObject {
 public:
  Parameters() : DispatchObject({L"Item", L"Append", L"Count"}) {}
  const std::vector<ComPtr<Parameter>>& list() const { return list_; }

 protected:
  void Call(size_t member, WORD, const Args& args, VARIANT* result) override {
    if (member == 1) {
      VARIANT* object = args.Required(0);
      if (object->vt != VT_DISPATCH || object->pdispVal == nullptr)
        Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
      // Only parameters made by CreateParameter reach here.
      auto* parameter = static_cast<Parameter*>(object->pdispVal);
      list_.emplace_back(parameter);
    } else if (member == 2) {
      SetLong(result, static_cast<LONG>(list_.size()));
    } else {
      const LONG i = LongOf(args.Required(0));
      if (i < 0 || static_cast<size_t>(i) >= list_.size())
        RaiseAdo(3265, L"Item cannot be found in the collection.");
      SetObject(result, list_[static_cast<size_t>(i)].CopyOut());
    }
  }

 private:
  std::vector<ComPtr<Parameter>> list_;
};

// The variant type SQL Server's ADO gives a column of this SQL type.
VARTYPE VariantTypeOf(const std::wstring& type_name, SQLSMALLINT sql_type) {
  std::wstring name = type_name;
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  // The declared type name is tried before the SQL type code, because the code has no value for
  // money. The search is for a part of the name, so "smallmoney" is VT_CY and "decimal(10,2)" is
  // VT_DECIMAL.
  if (name.find(L"money") != std::wstring::npos) return VT_CY;
  if (name.find(L"decimal") != std::wstring::npos ||
      name.find(L"numeric") != std::wstring::npos)
    return VT_DECIMAL;
  switch (sql_type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return VT_I4;
    case SQL_BIGINT:
      return VT_I8;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
      return VT_R8;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return VT_DECIMAL;
    default:
      // Other types, dates among them, are delivered as text.
      return VT_BSTR;
  }
}

class Command : public DispatchObject {
 public:
  Command()
      : DispatchObject({L"Execute", L"ActiveConnection", L"CommandText",
                        L"CommandType", L"CreateParameter", L"Parameters",
                        L"CommandTimeout"}) {
    parameters_.Attach(new Parameters());
  }

 protected:
  void Call(size_t member, WORD flags, const Args& args,
            VARIANT* result) override {
    const bool put =
        (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    switch (member) {
      case 0:
        SetObject(result, Execute());
        return;
      case 1:
        if (put) {
          VARIANT* value = args.PutValue();
          IDispatch* object =
              value->vt == VT_DISPATCH ? value->pdispVal : nullptr;
          ComPtr<Connection> connection;
          // The only connections this command can use are the double's own.
          if (object == nullptr || FAILED(object->QueryInterface(
                                       kIidConnection, connection.PutVoid())))
            RaiseAdo(3001,
                     L"Arguments are of the wrong type, are out of acceptable "
                     L"range, or are in conflict with one another.");
          connection_ = std::move(connection);
        } else if (result != nullptr && connection_) {
          SetObject(result, connection_.CopyOut());
        }
        return;
      case 2:
        if (put)
          text_ = TextOf(args.PutValue());
        else
          SetText(result, text_);
        return;
      case 3:
        if (!put) SetLong(result, 1);
        return;
      case 4: {
        auto* parameter = new Parameter();
        if (VARIANT* type = args.At(1)) parameter->type = LongOf(type);
        if (VARIANT* size = args.At(3)) parameter->size = LongOf(size);
        if (VARIANT* value = args.At(4))
          VariantCopyInd(&parameter->value_, value);
        SetObject(result, parameter);
        return;
      }
      case 5:
        SetObject(result, parameters_.CopyOut());
        return;
      default:
        if (put) {
          const LONG seconds = LongOf(args.PutValue());
          if (seconds < 0)
            RaiseAdo(3001,
                     L"Arguments are of the wrong type, are out of "
                     L"acceptable range, or are in conflict with one "
                     L"another.");
          timeout_seconds_ = seconds;
        } else {
          SetLong(result, timeout_seconds_);
        }
        return;
    }
  }

 private:
  IDispatch* Execute() {
    if (!connection_)
      RaiseAdo(3709,
               L"The connection cannot be used to perform this operation.");
    std::shared_ptr<OdbcLink> link = connection_->Link();
    std::wstring logged =
        L"open=" + std::to_wstring(connection_->open_recordsets()->load());
    for (const ComPtr<Parameter>& p : parameters_->list()) {
      logged +=
          L" " + std::to_wstring(p->type) + L":" + std::to_wstring(p->size);
    }
    LogCommand(logged);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, link->dbc, &stmt);
    std::unique_ptr<void, void (*)(void*)> guard(
        stmt, [](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, h); });
    // As ADO's ODBC provider passes CommandTimeout on.
    SQLSetStmtAttr(
        stmt, SQL_ATTR_QUERY_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_seconds_)),
        0);
    std::wstring text = text_;
    const ULONGLONG started = GetTickCount64();
    if (!Waited(stmt, started, [&] {
          return SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()),
                             SQL_NTS);
        }))
      RaiseOdbc(SQL_HANDLE_STMT, stmt, /*command=*/true);

    // Bound values live until the statement has run.
    std::vector<std::wstring> texts(parameters_->list().size());
    std::vector<SQLBIGINT> numbers(parameters_->list().size());
    std::vector<SQLLEN> lengths(parameters_->list().size());
    for (size_t i = 0; i < parameters_->list().size(); ++i) {
      Parameter* p = parameters_->list()[i].get();
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (p->value_.vt == VT_NULL || p->value_.vt == VT_EMPTY) {
        lengths[i] = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              SQL_WVARCHAR, 1, 0, nullptr, 0, &lengths[i]);
      } else if (p->type == 3 || p->type == 20 || p->type == 2 ||
                 p->type == 16) {
        VARIANT number;
        VariantInit(&number);
        if (FAILED(VariantChangeType(&number, &p->value_, 0, VT_I8)))
          Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
        numbers[i] = number.llVal;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                              SQL_BIGINT, 0, 0, &numbers[i], 0, nullptr);
      } else if (p->type == 133 || p->value_.vt == VT_DATE) {
        // adDBDate: SQLite stores keep dates as "yyyy-mm-dd" texts.
        VARIANT date;
        VariantInit(&date);
        SYSTEMTIME day = {};
        if (FAILED(VariantChangeType(&date, &p->value_, 0, VT_DATE)) ||
            !VariantTimeToSystemTime(date.date, &day))
          Raise(DISP_E_TYPEMISMATCH, L"Type mismatch");
        wchar_t text[16];
        swprintf(text, 16, L"%04u-%02u-%02u", day.wYear, day.wMonth, day.wDay);
        texts[i] = text;
        lengths[i] = static_cast<SQLLEN>(texts[i].size() * sizeof(wchar_t));
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              SQL_WVARCHAR, texts[i].size(), 0, texts[i].data(),
                              lengths[i], &lengths[i]);
      } else {
        texts[i] = TextOf(&p->value_);
        lengths[i] = static_cast<SQLLEN>(texts[i].size() * sizeof(wchar_t));
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              SQL_WVARCHAR,
                              texts[i].empty() ? 1 : texts[i].size(), 0,
                              texts[i].data(), lengths[i], &lengths[i]);
      }
      if (!SQL_SUCCEEDED(rc)) RaiseOdbc(SQL_HANDLE_STMT, stmt);
    }
    if (!Waited(stmt, started, [&] { return SQLExecute(stmt); }))
      RaiseOdbc(SQL_HANDLE_STMT, stmt, /*command=*/true);

    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt, &count);
    std::vector<Column> columns;
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c), name, 256,
                      &name_length, &sql_type, &size, &digits, &nullable);
      SQLWCHAR type_name[64] = {};
      SQLSMALLINT type_length = 0;
      SQLColAttributeW(stmt, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME,
                       type_name, sizeof type_name, &type_length, nullptr);
      columns.push_back(
          {reinterpret_cast<wchar_t*>(name),
           VariantTypeOf(reinterpret_cast<wchar_t*>(type_name), sql_type)});
    }
    std::vector<std::vector<VARIANT>> rows;
    while (true) {
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc))
        RaiseOdbc(SQL_HANDLE_STMT, stmt, /*command=*/true);
      std::vector<VARIANT> row(columns.size());
      for (size_t c = 0; c < columns.size(); ++c) {
        VariantInit(&row[c]);
        SQLWCHAR buffer[4096] = {};
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1),
                                      SQL_C_WCHAR, buffer, sizeof buffer,
                                      &length)))
          RaiseOdbc(SQL_HANDLE_STMT, stmt);
        if (length == SQL_NULL_DATA) {
          row[c].vt = VT_NULL;
          continue;
        }
        VARIANT text;
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(reinterpret_cast<wchar_t*>(buffer));
        VARTYPE type = columns[c].type;
        // SQLite keeps whatever a row holds: a text in a number column stays
        // a text, as a wrong-typed value would fail on SQL Server.
        if (type == VT_BSTR ||
            FAILED(VariantChangeTypeEx(&row[c], &text, LOCALE_INVARIANT, 0,
                                       type))) {
          VariantCopy(&row[c], &text);
        }
        VariantClear(&text);
      }
      rows.push_back(std::move(row));
    }
    return new Recordset(std::move(columns), std::move(rows),
                         connection_->open_recordsets());
  }

  // Runs `step` (a prepare or an execute of `stmt`) again every 10 ms while
  // it fails on a locked store and the command's CommandTimeout, counted
  // from `started`, lasts (for ever when it is 0): the wait ADO's providers
  // give a command. The SQLite driver ignores SQL_ATTR_QUERY_TIMEOUT, and its
  // own wait (its Timeout keyword, fixed at the connect) is turned off for
  // the double's connections. True once it succeeds.
  template <typename Step>
  bool Waited(SQLHSTMT stmt, ULONGLONG started, Step step) const {
    for (;;) {
      const SQLRETURN rc = step();
      if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
      if (!Locked(stmt)) return false;
      if (timeout_seconds_ != 0 &&
          GetTickCount64() - started >=
              static_cast<ULONGLONG>(timeout_seconds_) * 1000)
        return false;
      SQLFreeStmt(stmt, SQL_CLOSE);
      Sleep(10);
    }
  }

  ComPtr<Connection> connection_;
  std::wstring text_;
  ComPtr<Parameters> parameters_;
  // ADO's default; a command does not take its connection's CommandTimeout.
  LONG timeout_seconds_ = 30;
};

// The class object for one creatable class. Its instances are static, so it is not deleted when
// released; its references go into server_locks and thereby keep the DLL loaded.
template <typename T>
class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The added 1 stands for the static object itself, so a Release that drops the last outside
  // reference returns 1 and not 0.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++server_locks + 1; }
  ULONG STDMETHODCALLTYPE Release() override { return --server_locks + 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<T> object;
    // The ComPtr owns the first reference. QueryInterface adds one for the caller and the ComPtr
    // then drops its own, so an object whose `iid` was refused is destroyed on return.
    object.Attach(new (std::nothrow) T());
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++server_locks;
    else
      --server_locks;
    return S_OK;
  }
};

Factory<Connection> connection_factory;
Factory<Command> command_factory;

std::wstring GuidText(const GUID& guid) {
  // The text form has 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminator
  // that is 39, which fits in 40.
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Writes one string value under HKEY_CLASSES_ROOT and creates the key when needed. A null `name`
// means the default value of the key.
void SetValue(const std::wstring& key, const wchar_t* name,
              const std::wstring& value) {
  kelmacc::win32::RegistryKey handle;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, handle.Put(), nullptr) != ERROR_SUCCESS)
    return;
  // The size of a REG_SZ is given in bytes and includes the terminator: "Both" takes (4 + 1) * 2 =
  // 10.
  RegSetValueExW(handle.get(), name, 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

struct ClassEntry {
  const GUID* clsid;
  const wchar_t* prog_id;
};
// Read by both registration and unregistration, so the two cover the same classes. A class added
// here also needs a factory and a branch in DllGetClassObject.
constexpr ClassEntry kClasses[] = {{&kClsidConnection, L"ADODB.Connection"},
                                   {&kClsidCommand, L"ADODB.Command"}};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) module_handle = instance;
  return TRUE;
}

extern "C" LONG WINAPI AdoDoubleConnectionReferences() {
  return connection_references.load();
}

// Copies the command log (see the top of this file) into `buffer` as far as
// `capacity` characters allow, and returns its whole length.
extern "C" LONG WINAPI AdoDoubleCommandLog(wchar_t* buffer, LONG capacity) {
  std::lock_guard<std::mutex> lock(command_log_mutex);
  if (buffer != nullptr && capacity > 0) {
    // Leaves room for the terminator: a log of 20 characters and a capacity of 8 give 7
    // characters, a null at index 7 and the result 20. A caller that wants it whole needs the
    // returned length plus one, and can ask for it first with a null buffer.
    const size_t copied =
        std::min(command_log.size(), static_cast<size_t>(capacity - 1));
    std::wmemcpy(buffer, command_log.data(), copied);
    buffer[copied] = L'\0';
  }
  return static_cast<LONG>(command_log.size());
}

extern "C" void WINAPI AdoDoubleClearCommandLog() {
  std::lock_guard<std::mutex> lock(command_log_mutex);
  command_log.clear();
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                    void** out) {
  // The reference that QueryInterface adds to the factory counts in server_locks, so the DLL
  // cannot be unloaded while a caller holds it.
  if (IsEqualCLSID(clsid, kClsidConnection))
    return connection_factory.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, kClsidCommand))
    return command_factory.QueryInterface(iid, out);
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // Objects and locks are counted apart, and either kind alone keeps the DLL loaded.
  return objects_alive == 0 && server_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module_handle, path, MAX_PATH);
  ComPtr<ITypeLib> library;
  // The type library is loaded from this DLL itself. REGKIND_NONE loads it without registering,
  // which the next call does explicitly with the same path.
  HRESULT result = LoadTypeLibEx(path, REGKIND_NONE, &library);
  if (FAILED(result)) return result;
  result = RegisterTypeLib(library.get(), path, nullptr);
  if (FAILED(result)) return result;
  // Reached only when the type library is registered, so a failure above writes no class keys.
  for (const ClassEntry& entry : kClasses) {
    const std::wstring clsid = L"CLSID\\" + GuidText(*entry.clsid);
    SetValue(clsid, nullptr, entry.prog_id);
    // COM finds the server in two steps: the program name leads to the class id through its CLSID
    // subkey, and the class id leads to this path through InprocServer32.
    SetValue(clsid + L"\\InprocServer32", nullptr, path);
    // "Both" lets COM create the object directly in the caller's apartment, whichever kind it is,
    // so no proxy stands between them.
    SetValue(clsid + L"\\InprocServer32", L"ThreadingModel", L"Both");
    SetValue(clsid + L"\\ProgID", nullptr, entry.prog_id);
    SetValue(entry.prog_id, nullptr, entry.prog_id);
    SetValue(std::wstring(entry.prog_id) + L"\\CLSID", nullptr,
             GuidText(*entry.clsid));
  }
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  for (const ClassEntry& entry : kClasses) {
    // Deletes the key with its subkeys, which a plain key deletion would refuse. A key that is
    // already gone is passed over, so unregistering twice does no harm.
    RegDeleteTreeW(HKEY_CLASSES_ROOT,
                   (L"CLSID\\" + GuidText(*entry.clsid)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.prog_id);
  }
#ifdef _WIN64
  // Type libraries are registered separately for 32-bit and 64-bit, so each build removes the
  // entry of its own kind, for version 2.5 and the neutral language.
  UnRegisterTypeLib(kLibidAdo25, 2, 5, 0, SYS_WIN64);
#else
  UnRegisterTypeLib(kLibidAdo25, 2, 5, 0, SYS_WIN32);
#endif
  return S_OK;
}
