# A host compiled as C++17 is told what is wrong by the first public header it
# includes: for each installed header, a translation unit that includes it
# alone fails under -std=c++17 with "kelmacc needs C++20" as its first error,
# and compiles under -std=c++20.
#
#   cmake -DCXX=<compiler> -DROOT=<source tree> -DWORK=<scratch dir>
#         -DHEADERS=<header;...> -P cxx17_host.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable CXX ROOT WORK HEADERS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "cxx17_host.cmake needs -D${variable}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
foreach(header IN LISTS HEADERS)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(source "${WORK}/${name}.cpp")
  file(WRITE "${source}" "#include <${header}>\nint main() { return 0; }\n")

  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${ROOT} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX MATCH "[^\n]*: error:[^\n]*" first_error "${output}")
  if(result EQUAL 0)
    message("${header}: compiles as C++17")
    math(EXPR failures "${failures} + 1")
  elseif(NOT first_error MATCHES "kelmacc needs C\\+\\+20")
    message("${header}: the first error under C++17 is not the library's "
      "\"kelmacc needs C++20\":\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()

  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOT} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message("${header}: does not compile as C++20:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

list(LENGTH HEADERS count)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failure(s) over ${count} public headers")
endif()
message("Each of ${count} public headers tells a C++17 host it needs C++20")
