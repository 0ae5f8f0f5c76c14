# The floors of the tree: the one table of the floor graph, the libraries made
# from it, and the linker's check of each.
#
# KELMACC_FLOOR_TABLE holds one row a floor: its name, its folder, its library
# and the floors it may use (directly; what those use comes with them, "-" for
# none). Everything about the graph is made from it:
#   - kelmacc_floor() below gives each floor's library the libraries of the
#     floors it may use as its link line, and its link check;
#   - tests/include_layers.cmake checks every include of a floor's folder
#     against the floors it may use, directly or through them;
#   - tests/floor_table_doc.cmake checks that docs/architecture.md shows this
#     table as it is.
# Changing what a floor may use is an edit of its row here. A file belongs to
# the floor whose folder is the longest one holding it; where rows share a
# folder (the system printers live beside the printer test) the first row's
# floor is the one whose includes are checked, and each row's link line and
# link check are its own. A row may name one file instead of a folder: the
# Windows printer test program, which stands in the printer test's folder
# and puts the Win32 windows under it. host/ and com/ stand beside kelmacc/
# and use the top; no floor may include them.
#
# Read in script mode too (the include and docs checks), so it only sets
# variables and defines functions.
include_guard(GLOBAL)

set(KELMACC_FLOOR_TABLE [=[
floor          folder                                     library                may use
base           kelmacc/base                               kelmacc_base           -
settings       kelmacc/settings                           kelmacc_settings       base
db             kelmacc/db                                 kelmacc_db             base
db_sqlite      kelmacc/db/sqlite                          kelmacc_db_sqlite      db
db_odbc        kelmacc/db/odbc                            kelmacc_db_odbc        db
ui             kelmacc/ui                                 kelmacc_ui             base
ui_headless    kelmacc/ui/headless                        kelmacc_ui_headless    ui
ui_qt          kelmacc/ui/qt                              kelmacc_ui_qt          ui
ui_win32       kelmacc/ui/win32                           kelmacc_ui_win32       ui
deduction      kelmacc/deduction                          kelmacc_deduction      settings db
dialogs        kelmacc/dialogs                            kelmacc_dialogs        deduction ui
service        kelmacc/service                            kelmacc_service        dialogs
tools          kelmacc/tools                              kelmacc_tools          service
printer_qt     kelmacc/tools                              kelmacc_printer_qt     base
printer_win32  kelmacc/tools                              kelmacc_printer_win32  base
printer_main   kelmacc/tools/printer_test/win32_main.cpp  kelmacc-printer-test   tools ui_win32 printer_win32
]=])

# kelmacc_floor_rows(PREFIX): reads KELMACC_FLOOR_TABLE into PREFIX_floors
# (the names in table order) and, for each floor F, PREFIX_F_folder,
# PREFIX_F_library and PREFIX_F_uses (a list, empty for "-"), in the caller's
# scope. A row that names a floor not listed above it fails.
function(kelmacc_floor_rows prefix)
  string(REPLACE "\n" ";" rows "${KELMACC_FLOOR_TABLE}")
  set(floors "")
  set(header TRUE)
  foreach(row IN LISTS rows)
    string(STRIP "${row}" row)
    if(row STREQUAL "")
      continue()
    endif()
    if(header)
      set(header FALSE)
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" cells "${row}")
    list(LENGTH cells count)
    if(count LESS 4)
      message(FATAL_ERROR "Floor table: a row needs a floor, a folder, a "
        "library and the floors it may use (or -): \"${row}\"")
    endif()
    list(POP_FRONT cells floor folder library)
    if(cells STREQUAL "-")
      set(cells "")
    endif()
    foreach(used IN LISTS cells)
      if(NOT used IN_LIST floors)
        message(FATAL_ERROR "Floor table: ${floor} may use ${used}, which is "
          "not a floor listed above it")
      endif()
    endforeach()
    list(APPEND floors ${floor})
    set(${prefix}_${floor}_folder "${folder}" PARENT_SCOPE)
    set(${prefix}_${floor}_library "${library}" PARENT_SCOPE)
    set(${prefix}_${floor}_uses "${cells}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_floors "${floors}" PARENT_SCOPE)
endfunction()

# kelmacc_floor_uses(LIBRARY VAR): VAR = the libraries of the floors that the
# row of LIBRARY (a floor's library, or a program's) may use: its link line.
function(kelmacc_floor_uses name var)
  kelmacc_floor_rows(row)
  set(uses "")
  set(found FALSE)
  foreach(floor IN LISTS row_floors)
    if(row_${floor}_library STREQUAL name)
      set(found TRUE)
      foreach(used IN LISTS row_${floor}_uses)
        list(APPEND uses ${row_${used}_library})
      endforeach()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "No row of the floor table (cmake/floors.cmake) "
      "names the library ${name}")
  endif()
  set(${var} "${uses}" PARENT_SCOPE)
endfunction()

# kelmacc_floor(LIBRARY SOURCES source... [LINK library...])
#
# makes LIBRARY, a library of the floor table, a static library of SOURCES
# that links the libraries of the floors its row may use and the system or
# third-party libraries it calls (LINK), both as its public link interface,
# so whatever links LIBRARY gets them too. On ELF systems its code is
# compiled with hidden visibility: a floor's objects in the shared library
# export only what the installed headers mark KELMACC_API.
#
# Beside it, LIBRARY_link_check: a shared module of LIBRARY's own objects (all
# of them, not only those something happens to use) linked with
# -Wl,--no-undefined against those floors and LINK alone. A floor that calls
# a function of a floor it may not use, or of a library it does not name,
# leaves an undefined reference and fails the build there, naming the symbol
# and the object file that calls it. The modules are never installed or
# loaded.
function(kelmacc_floor name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR
      "kelmacc_floor(${name} SOURCES ... [LINK ...]): "
      "${arg_UNPARSED_ARGUMENTS}")
  endif()
  kelmacc_floor_uses(${name} below)

  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC ${below} ${arg_LINK})
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()

  add_library(${name}_link_check MODULE $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_link_check PRIVATE ${below} ${arg_LINK})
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
