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
