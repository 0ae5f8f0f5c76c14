# The architecture page shows the floor table of cmake/floors.cmake as it is:
# the lines between its markers are the table rendered in Markdown.
#
#   cmake -DFLOORS=<cmake/floors.cmake> -DDOC=<docs/architecture.md>
#         [-DWRITE=ON] -P floor_table_doc.cmake
#
# Fails, showing both, when they differ; WRITE=ON puts the rendered table in
# the page instead.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED FLOORS OR NOT DEFINED DOC)
  message(FATAL_ERROR "usage: cmake -DFLOORS=<cmake/floors.cmake> "
    "-DDOC=<docs/architecture.md> [-DWRITE=ON] -P floor_table_doc.cmake")
endif()
include(${FLOORS})
kelmacc_floor_rows(row)

set(begin_marker "<!-- The floor table of cmake/floors.cmake (tests/floor_table_doc.cmake checks it). -->")
set(end_marker "<!-- End of the floor table. -->")
set(table "| floor | folder | library | may use |\n|---|---|---|---|\n")
foreach(floor IN LISTS row_floors)
  list(JOIN row_${floor}_uses ", " uses)
  if(uses STREQUAL "")
    set(uses "-")
  endif()
  string(APPEND table "| ${floor} | `${row_${floor}_folder}` | "
    "`${row_${floor}_library}` | ${uses} |\n")
endforeach()

file(READ "${DOC}" page)
string(FIND "${page}" "${begin_marker}\n" begin)
string(FIND "${page}" "${end_marker}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${DOC} has no floor table between the lines\n"
    "${begin_marker}\nand\n${end_marker}")
endif()
string(LENGTH "${begin_marker}\n" marker_length)
math(EXPR first "${begin} + ${marker_length}")
math(EXPR length "${end} - ${first}")
string(SUBSTRING "${page}" ${first} ${length} shown)

if(WRITE)
  string(SUBSTRING "${page}" 0 ${first} head)
  string(SUBSTRING "${page}" ${end} -1 tail)
  file(WRITE "${DOC}" "${head}${table}${tail}")
  message("Wrote the floor table into ${DOC}")
elseif(NOT shown STREQUAL table)
  message(FATAL_ERROR "${DOC} does not show the floor table of ${FLOORS} "
    "(run this script with -DWRITE=ON):\nit shows\n${shown}\nthe table is\n${table}")
else()
  message("${DOC} shows the floor table")
endif()
