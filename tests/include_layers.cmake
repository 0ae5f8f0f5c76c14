# Checks that includes point down the floors of the tree only:
#   base/  <-  settings/, db/, ui/  <-  deduction/  <-  dialogs/  <-  service/
#          <-  tools/  <-  host/, com/
# base/ includes nothing of ours outside base/; settings/, db/ and ui/ include
# nothing above them; deduction/ (the thread's deduction state and the
# validation-dialog seam) nothing of the windows or the service; dialogs/
# (the windows) nothing of service/, tools/, host/ or com/; service/ (Class1)
# nothing of tools/, host/ or com/; tools/ (the printer test, which calls
# Class1 as a host does) nothing of host/ or com/. The floors stand under
# kelmacc/ and are included as "kelmacc/<floor>/..."; host/ and com/ stand
# beside kelmacc/.
#
#   cmake -DROOT=<source tree> -P include_layers.cmake
#
# Prints every offending include as file:line and fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P include_layers.cmake")
endif()

set(forbidden_base settings db ui deduction dialogs tools service host com)
set(forbidden_settings deduction dialogs tools service host com)
set(forbidden_db ${forbidden_settings})
set(forbidden_ui ${forbidden_settings})
set(forbidden_deduction dialogs tools service host com)
set(forbidden_dialogs service tools host com)
set(forbidden_service tools host com)
set(forbidden_tools host com)

set(offences 0)
set(checked 0)
foreach(floor base settings db ui deduction dialogs service tools)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${ROOT}"
       "${ROOT}/kelmacc/${floor}/*.h" "${ROOT}/kelmacc/${floor}/*.cpp"
       "${ROOT}/kelmacc/${floor}/*.in")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${ROOT}/${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      set(target "")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]kelmacc/([^/\">]+)/")
        set(target "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](host|com)/")
        set(target "${CMAKE_MATCH_1}")
      endif()
      if(target)
        if(target IN_LIST forbidden_${floor})
          string(STRIP "${line}" shown)
          message("${source}:${number}: ${floor}/ must not include ${target}/: ${shown}")
          math(EXPR offences "${offences} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "No sources found under ${ROOT}")
endif()
if(offences GREATER 0)
  message(FATAL_ERROR "${offences} include(s) point up a floor")
endif()
message("Includes point down only: ${checked} files checked")
