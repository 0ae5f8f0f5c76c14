# The link check's own test: builds the planted tree tests/layers/upward_call
# (a ground floor calling up into the service, with no include to show it)
# with the floors' link check of cmake/floors.cmake, and passes only when the
# ground floor's check fails on that call, naming it, and the service's check
# links.
#
#   cmake -DTREE=<planted tree> -DBUILD=<scratch dir> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<ninja> -DCXX=<compiler> [-DSYSTEM_NAME=Windows]
#         -P link_floors.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable TREE BUILD GENERATOR MAKE_PROGRAM CXX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "link_floors.cmake needs -D${variable}=...")
  endif()
endforeach()
set(cross "")
if(SYSTEM_NAME)
  set(cross -DCMAKE_SYSTEM_NAME=${SYSTEM_NAME})
endif()

file(REMOVE_RECURSE "${BUILD}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${TREE} -B ${BUILD} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} ${cross}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The planted tree does not configure:\n${output}")
endif()

# build(TARGET): builds one target of the planted tree; result and output.
function(build target)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(result "${result}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

# A call down links.
build(kelmacc_service_link_check)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The service's call down did not link:\n${output}")
endif()

# A call up does not, and the linker names it.
build(kelmacc_base_link_check)
set(expected "undefined reference to `kelmacc::service::ChargeAllowance\\(long\\)'")
if(result EQUAL 0)
  message(FATAL_ERROR "The ground floor's call up linked:\n${output}")
elseif(NOT output MATCHES "reaches_up\\.cpp[^\n]*${expected}")
  message(FATAL_ERROR "The ground floor's link failed, but not on its call "
    "up to kelmacc::service::ChargeAllowance:\n${output}")
endif()
message("The call up was refused:\n${output}")
