// The COM object Class1: _Class1 (dual, IDispatch from the type library) and
// ISupportErrorInfo over the library's Class1. Objects hold no data of their
// own; every object on a thread works on that thread's DeductionState.
#ifndef KELMACC_COM_CLASS1_OBJECT_H_
#define KELMACC_COM_CLASS1_OBJECT_H_

#include <windows.h>

namespace kelmacc::com {

// Creates a Class1 object and asks it for `iid`.
HRESULT CreateClass1(REFIID iid, void** out);

// How many Class1 objects are alive, in all threads.
long Class1ObjectsAlive();

// The module's type library for the calling process's system kind, loaded
// from the DLL's own TYPELIB resource. The caller releases it.
HRESULT LoadOwnTypeLib(ITypeLib** out);

// The DLL's module handle and file name (set by DllMain).
HMODULE ModuleHandle();

}  // namespace kelmacc::com

#endif  // KELMACC_COM_CLASS1_OBJECT_H_
