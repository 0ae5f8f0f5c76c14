// What every installed header of the library includes before it declares
// anything: the language the headers are written in, and KELMACC_API, the
// mark of what the shared library exports.
//
// The Linux library is built with hidden visibility and a version script
// (kelmacc/kelmacc.map): only what the installed headers mark KELMACC_API is
// exported, so a host can use nothing else and an internal change breaks no
// host. The Windows DLL exports its COM entry points through its .def file;
// there the mark is empty.
#ifndef KELMACC_BASE_API_H_
#define KELMACC_BASE_API_H_

#if defined(_MSVC_LANG)
#define KELMACC_CPLUSPLUS_ _MSVC_LANG
#elif defined(__cplusplus)
#define KELMACC_CPLUSPLUS_ __cplusplus
#else
#define KELMACC_CPLUSPLUS_ 0L
#endif
#if KELMACC_CPLUSPLUS_ < 202002L
#error "kelmacc needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif
#undef KELMACC_CPLUSPLUS_

#if defined(_WIN32)
#define KELMACC_API
#else
#define KELMACC_API __attribute__((visibility("default")))
#endif

#endif  // KELMACC_BASE_API_H_
