# The floors of the tree as libraries, and the linker's check of each.
#
#   kelmacc_floor(NAME SOURCES source... [BELOW floor...] [LINK library...])
#
# makes NAME a static library of SOURCES that links the floors it stands on
# (BELOW, other kelmacc_floor libraries) and the system or third-party
# libraries it calls (LINK), both as its public link interface, so whatever
# links NAME gets them too.
#
# Beside it, NAME_link_check: a shared module of NAME's own objects (all of
# them, not only those something happens to use) linked with
# -Wl,--no-undefined against BELOW and LINK alone. A floor that calls a
# function of a floor above it, or of a library it does not name, leaves an
# undefined reference and fails the build there, naming the symbol and the
# object file that calls it. The includes are checked by
# tests/include_layers.cmake; the modules are never installed or loaded.
include_guard(GLOBAL)

function(kelmacc_floor name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW;LINK")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR
      "kelmacc_floor(${name} SOURCES ... [BELOW ...] [LINK ...]): "
      "${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC ${arg_BELOW} ${arg_LINK})

  add_library(${name}_link_check MODULE $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_link_check PRIVATE ${arg_BELOW} ${arg_LINK})
  target_link_options(${name}_link_check PRIVATE -Wl,--no-undefined)
  # Clang links its sanitizers' runtime into executables only: a module
  # takes the shared one, which holds what the instrumented objects call.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
     (KELMACC_SANITIZE OR KELMACC_SANITIZE_THREAD OR KELMACC_FUZZ))
    target_link_options(${name}_link_check PRIVATE -shared-libsan)
  endif()
  set_target_properties(${name}_link_check PROPERTIES
    LINKER_LANGUAGE CXX PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-checks
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link-checks)
endfunction()
