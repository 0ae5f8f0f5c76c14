// The database layer over the host's ADO connection.
//
// Commands run as an ADODB.Command on the host's _Connection with their
// parameters bound: texts as adVarChar when the ANSI code page holds them
// exactly, else as adVarWChar, all declared with one size (4000); adInteger /
// adBigInt numbers; adDBDate dates. Values come from Fields by name, Null
// told apart, money and decimal values exact.
// ADO is reached late-bound, by name through IDispatch, as a script would:
// that needs nothing of ADO at build time but its IIDs, and works with every
// ADO version from 2.5 on.
//
// The adapter holds a counted reference to the host's connection for as long
// as it lives. Used on the connection's apartment only.
#ifndef KELMACC_COM_ADO_CONNECTION_H_
#define KELMACC_COM_ADO_CONNECTION_H_

#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <oleauto.h>

#include <memory>

#include "kelmacc/db/connection.h"

namespace kelmacc::com {

// The connection over `host_connection` (a _Connection, or any IDispatch that
// behaves as one), which it AddRefs. Null for a Nothing connection.
std::shared_ptr<db::Connection> MakeAdoConnection(IUnknown* host_connection);

// How many adapters still hold a host connection, in all threads. The DLL
// must not unload while any does: their release runs our code.
long AdoConnectionsAlive();

// A field value as the database layer's Value: VT_NULL is Null; texts;
// CURRENCY and DECIMAL as exact decimal texts; doubles; whole numbers.
// Exposed for the tests.
db::Value ValueOfVariant(const VARIANT& value);

}  // namespace kelmacc::com

#endif  // KELMACC_COM_ADO_CONNECTION_H_
