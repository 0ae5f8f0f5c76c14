// The tests' side of the TEST DOUBLE ADO (com/ado_double), registered in
// the tests' Wine prefix in place of Microsoft's: a connection opened on a
// store through it, and what it reports of its connections and commands.
#ifndef KELMACC_COM_TESTS_ADO_DOUBLE_CLIENT_H_
#define KELMACC_COM_TESTS_ADO_DOUBLE_CLIENT_H_

#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <oleauto.h>

#include <string>
#include <vector>

#include "kelmacc/base/win32_handle.h"

namespace kelmacc::com {

// Registers the test-double ADO at `dll` (a path as Windows sees it) in the
// process's prefix, as regsvr32 does; false when it could not.
bool RegisterAdoDouble(const std::string& dll);

// An open ADODB.Connection of the test-double ADO on `connection_string`
// (an ODBC connection string: the double runs commands through odbc32);
// fails the test and returns what it has (nullptr when nothing was made)
// when it cannot be made or opened. The caller owns the reference.
IDispatch* OpenAdoConnection(const std::string& connection_string);

// The test-double ADO's count of references on all its live connections.
LONG ConnectionReferences();

// The test-double ADO's log of the commands run since it was last cleared:
// one line each, "open=N TYPE:SIZE ...", N the record sets of the
// connection still open when the command ran, then each parameter's ADO type
// and size.
std::vector<std::string> CommandLog();
void ClearCommandLog();

// Keeps ado_double.dll loaded for the test, so that its count stays readable
// after CoUninitialize.
class PinnedAdoDouble {
 public:
  PinnedAdoDouble();

 private:
  win32::LoadedModule module_;
};

}  // namespace kelmacc::com

#endif  // KELMACC_COM_TESTS_ADO_DOUBLE_CLIENT_H_
