# Included by com/tests/CMakeLists.txt: what a Windows integrator meets.
#   com_jscript_test      a JScript host run by cscript (JScript's null as
#                         the connection), in the build's shared prefix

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
