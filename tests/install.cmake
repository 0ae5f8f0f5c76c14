# The installed library as an integrator uses it, and the Debian package. They
# run as their own stage of the test command (label "install"), in the plain
# Linux build with Qt and ODBC only: a store installs no sanitizer build. The
# install test builds the tree once more, with the settings file inside this
# build tree.
set(install_build KELMACC_WITH_QT AND KELMACC_WITH_ODBC AND NOT KELMACC_SANITIZE)
get_filename_component(settings_dir "${KELMACC_SETTINGS_PATH}" DIRECTORY)
kelmacc_add_test(NAME install_test WHEN ${install_build}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/install-test
  LABELS install TIMEOUT 900 PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED:"
    FIXTURES_SETUP install_build)
# The Debian packages of the install test's build, configured at another
# version than the default: every package, the changelog and the library's
# file name follow it.
kelmacc_add_test(NAME deb_package_version_test WHEN ${install_build}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/deb_package_test.sh
    ${CMAKE_BINARY_DIR}/install-test/build ${CMAKE_BINARY_DIR}/install-test/settings
  FIXTURES install_build LABELS install TIMEOUT 900
  PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED:")
kelmacc_add_test(NAME deb_package_test WHEN ${install_build}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/deb_package_test.sh ${CMAKE_BINARY_DIR}
    ${settings_dir}
  LABELS install TIMEOUT 900 PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED:")

# A C++17 host is told "kelmacc needs C++20" by whichever public header it
# includes first.
kelmacc_add_test(NAME cxx17_host_is_told WHEN NOT WIN32
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DROOT=${PROJECT_SOURCE_DIR}
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cxx17-host
    "-DHEADERS=${KELMACC_PUBLIC_HEADERS}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cxx17_host.cmake)

# The ABI check (tests/abi_check.sh): the library of the release build, with
# its debug information, against the description of 1.0's; and the check's own
# test, which plants incompatible changes in a copy of that description (a
# class of the interface of another size, a function gone) and passes only
# when the check refuses each.
set(abi_build KELMACC_WITH_QT AND KELMACC_WITH_ODBC AND NOT KELMACC_SANITIZE
  AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
set(abi_description ${CMAKE_CURRENT_SOURCE_DIR}/abi/libkelmacc.so.1.abi.xz)
kelmacc_add_test(NAME abi_check WHEN ${abi_build}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/abi_check.sh $<TARGET_FILE:kelmacc>
    ${abi_description} ${CMAKE_CURRENT_BINARY_DIR}/abi-check
  LABELS abi PROPERTIES FAIL_REGULAR_EXPRESSION "FAILED:")
kelmacc_add_test(NAME abi_check_refuses_planted_changes WHEN ${abi_build}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/abi_check_planted.sh
    ${CMAKE_CURRENT_SOURCE_DIR}/abi_check.sh ${abi_description}
    ${CMAKE_CURRENT_BINARY_DIR}/abi-check-planted
  LABELS abi)
