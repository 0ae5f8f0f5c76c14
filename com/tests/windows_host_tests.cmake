# Included by com/tests/CMakeLists.txt: what a Windows integrator meets.
#   com_jscript_test      a JScript host run by cscript (JScript's null as
#                         the connection), in the build's shared prefix
#   com_msi_keys_test     the package's keys against regsvr32's, and msiexec
#                         /x leaving nothing (msi_test.sh keys)
#   com_msi_lifecycle_test  install, the example tills of examples/windows/,
#                         an upgrade, uninstall (msi_test.sh lifecycle)
# The MSI tests make a prefix of their own each (their state folders below),
# so they run beside the other tests.

string(REPLACE "/" "\\" js "Z:${CMAKE_CURRENT_SOURCE_DIR}/class1_jscript_test.js")
add_test(NAME com_jscript_test
  COMMAND ${KELMACC_WINE} run cscript.exe //nologo ${js})
# cscript also exits 0 when the script does not compile: only the script's
# own summary line with no failure is a pass.
set_tests_properties(com_jscript_test PROPERTIES
  PASS_REGULAR_EXPRESSION "[0-9]+ passed, 0 failed"
  FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed"
  FIXTURES_REQUIRED "wine;com" RESOURCE_LOCK "${com_lock}" TIMEOUT 300
  ENVIRONMENT "${com_env};KELMACC_FORM_WINDOW_HELPER=${form_window_helper}")

if(NOT KELMACC_MSI)
  return()
endif()

# The upgrade of the tests: the same package with a higher version (and, as
# every build, a new product code).
set(upgrade_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.1)
set(upgrade
    ${CMAKE_CURRENT_BINARY_DIR}/msi-upgrade-test/kelmacclib-${upgrade_version}-${KELMACC_MSI_ARCH}.msi)
kelmacc_msi_package(${upgrade} ${upgrade_version})
add_custom_target(kelmacc_msi_upgrade_test ALL DEPENDS ${upgrade})

set(msi_test ${CMAKE_CURRENT_SOURCE_DIR}/msi_test.sh)
set(harness ${PROJECT_SOURCE_DIR}/cmake/wine/wine-harness.sh)
set(tsql "${linux_tsql}")
# The x64 package's 32-bit half, from the 32-bit build tree it was made with.
set(keys_32 "")
set(lifecycle_32 "")
if(KELMACC_COM_BITS EQUAL 64)
  set(win32 ${KELMACC_WIN32_BUILD_DIR})
  set(keys_32 ${win32}/com/kelmacclib.dll
      ${win32}/msi/kelmacclib-${KELMACC_MSI_VERSION}-x86.msi)
  set(lifecycle_32 ${win32}/com/test-double/ado_double.dll
      ${win32}/tests/linux/kelmacc_tsql.so)
endif()

add_test(NAME com_msi_keys_test
  COMMAND ${msi_test} keys ${CMAKE_CURRENT_BINARY_DIR}/msi-keys ${harness}
          ${KELMACC_WINE_BITS} ${KELMACC_MSI} $<TARGET_FILE:kelmacclib> ${keys_32})
set(msi_store ${CMAKE_CURRENT_BINARY_DIR}/msi-lifecycle-store.db)
add_test(NAME com_msi_store
  COMMAND sh -c "rm -f \"$1\" && cat \"$2\" \"$3\" | sqlite3 \"$1\""
          sh ${msi_store} ${PROJECT_SOURCE_DIR}/sql/store_schema.sql
          ${CMAKE_CURRENT_SOURCE_DIR}/store_rows.sql)
set_tests_properties(com_msi_store PROPERTIES FIXTURES_SETUP com_msi_store)
add_test(NAME com_msi_lifecycle_test
  COMMAND ${msi_test} lifecycle ${CMAKE_CURRENT_BINARY_DIR}/msi-lifecycle
          ${harness} ${KELMACC_WINE_BITS} ${KELMACC_MSI} ${upgrade}
          ${PROJECT_SOURCE_DIR}/examples/windows
          $<TARGET_FILE:form_window_helper> ${msi_store} ${tsql}
          $<TARGET_FILE:ado_double> ${lifecycle_32})
set_tests_properties(com_msi_lifecycle_test PROPERTIES
  FIXTURES_REQUIRED com_msi_store)
set_tests_properties(com_msi_keys_test com_msi_lifecycle_test PROPERTIES
  LABELS msi TIMEOUT 600)
