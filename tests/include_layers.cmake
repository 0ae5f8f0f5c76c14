# Checks that every include of a floor's files names a header of a floor it
# may use, by the floor table of cmake/floors.cmake: its own floor, the floors
# its row names, and the floors those may use, down to the ground. host/ and
# com/ stand beside kelmacc/ and use the top; no floor includes them. The
# floors are included as "kelmacc/<folder>/..." (or <...>).
#
#   cmake -DROOT=<source tree> -DFLOORS=<cmake/floors.cmake>
#         -P include_layers.cmake
#
# Prints every offending include as file:line and fails when there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED FLOORS)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> "
    "-DFLOORS=<cmake/floors.cmake> -P include_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
include(${FLOORS})
kelmacc_floor_rows(row)

# What each floor may include: itself and every floor it reaches.
foreach(floor IN LISTS row_floors)
  set(reach ${floor})
  foreach(used IN LISTS row_${floor}_uses)
    list(APPEND reach ${reach_${used}})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(reach_${floor} ${reach})
endforeach()

# floor_of(PATH VAR): the floor whose folder is the longest one holding PATH
# (the first row of that folder), or whose row names PATH itself; empty when
# none does.
function(floor_of path var)
  set(best "")
  set(best_length 0)
  foreach(floor IN LISTS row_floors)
    set(folder "${row_${floor}_folder}")
    string(LENGTH "${folder}" length)
    string(FIND "${path}" "${folder}/" at)
    if((at EQUAL 0 OR path STREQUAL folder) AND length GREATER best_length)
      set(best ${floor})
      set(best_length ${length})
    endif()
  endforeach()
  set(${var} "${best}" PARENT_SCOPE)
endfunction()

# folder_name(FLOOR VAR): its folder below kelmacc/, as the messages name it.
function(folder_name floor var)
  string(REGEX REPLACE "^kelmacc/" "" name "${row_${floor}_folder}")
  set(${var} "${name}" PARENT_SCOPE)
endfunction()

set(offences 0)
set(checked 0)
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${ROOT}"
     "${ROOT}/kelmacc/*.h" "${ROOT}/kelmacc/*.cpp" "${ROOT}/kelmacc/*.in")
# The files by floor, in the table's order.
foreach(source IN LISTS sources)
  floor_of("${source}" floor)
  if(NOT floor)
    message("${source}: in no floor's folder (cmake/floors.cmake)")
    math(EXPR offences "${offences} + 1")
  else()
    list(APPEND sources_${floor} "${source}")
  endif()
endforeach()
foreach(floor IN LISTS row_floors)
  folder_name(${floor} floor_name)
  foreach(source IN LISTS sources_${floor})
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${ROOT}/${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](kelmacc/[^\">]+)[\">]")
        floor_of("${CMAKE_MATCH_1}" target)
        if(target AND target IN_LIST reach_${floor})
          continue()
        endif()
        if(target)
          folder_name(${target} target_name)
        else()
          set(target_name "${CMAKE_MATCH_1}")
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](host|com)/")
        set(target_name "${CMAKE_MATCH_1}")
      else()
        continue()
      endif()
      string(STRIP "${line}" shown)
      message("${source}:${number}: ${floor_name}/ must not include ${target_name}/: ${shown}")
      math(EXPR offences "${offences} + 1")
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
