# What `cmake --install` puts where, the CMake package, the pkg-config file and
# the Debian package (CPack). Included by the top-level CMakeLists.txt after
# every target is defined.
#
# Installed tree (prefix /usr in the Debian package):
#   lib/libkelmacc.so.1.0, .so.1, .so     the library a host links
#   lib/kelmacc/kelmacc_tsql.so           month()/year() for SQLite behind ODBC
#   include/kelmacc/...                   public headers with their folders, so
#                                         "service/class1.h" resolves against
#                                         -I<prefix>/include/kelmacc
#   bin/kelmacc-host, kelmacc-printer-test
#   share/kelmacc/sql/*.sql, demo.script  store schema, demo store, demo run
#   lib/cmake/kelmacc/                    find_package(kelmacc CONFIG)
#   lib/pkgconfig/kelmacc.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELMACC_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/kelmacc")
set(KELMACC_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kelmacc")
set(KELMACC_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kelmacc")
set(KELMACC_INSTALL_EXTENSIONDIR "${CMAKE_INSTALL_LIBDIR}/kelmacc")
get_filename_component(KELMACC_SETTINGS_DIR "${KELMACC_SETTINGS_PATH}" DIRECTORY)

# The headers a host needs: Class1, Currency, the error type, the connection
# interface and its adapters' factories, and, for the host's own tests, the
# headless toolkit with its scripted user (ui/headless/headless_toolkit.h and
# the form model and window state it is built on).
set(KELMACC_PUBLIC_HEADERS
  base/error.h
  base/money.h
  db/connection.h
  db/sqlite/sqlite_connection.h
  service/class1.h
  ui/form.h
  ui/form_state.h
  ui/headless/headless_toolkit.h
)
if(KELMACC_WITH_ODBC)
  list(APPEND KELMACC_PUBLIC_HEADERS db/odbc/odbc_connection.h)
endif()

if(KELMACC_WITH_QT)
  set_target_properties(kelmacc PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_features(kelmacc INTERFACE cxx_std_20)
  target_include_directories(kelmacc INTERFACE
    $<INSTALL_INTERFACE:${KELMACC_INSTALL_INCLUDEDIR}>)
  # The programs find the library of their own prefix wherever it lies.
  set_target_properties(kelmacc-host kelmacc-printer-test PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

  install(TARGETS kelmacc EXPORT kelmaccTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS kelmacc-host kelmacc-printer-test
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(header IN LISTS KELMACC_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES ${header} DESTINATION ${KELMACC_INSTALL_INCLUDEDIR}/${folder})
  endforeach()

  install(EXPORT kelmaccTargets NAMESPACE kelmacc::
    DESTINATION ${KELMACC_INSTALL_CMAKEDIR})
  configure_package_config_file(cmake/kelmaccConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfig.cmake
    INSTALL_DESTINATION ${KELMACC_INSTALL_CMAKEDIR}
    PATH_VARS KELMACC_INSTALL_DATADIR KELMACC_INSTALL_EXTENSIONDIR)
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfigVersion.cmake
    DESTINATION ${KELMACC_INSTALL_CMAKEDIR})

  # pkg-config paths relative to the .pc file's own folder, so that the same
  # file serves any prefix (the Debian package's /usr, a test's temporary one).
  file(RELATIVE_PATH KELMACC_PC_TO_PREFIX
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KELMACC_PC_TO_PREFIX "${KELMACC_PC_TO_PREFIX}")
  configure_file(cmake/kelmacc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelmacc.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelmacc.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(KELMACC_WITH_SQLITE)
  install(TARGETS kelmacc_tsql LIBRARY DESTINATION ${KELMACC_INSTALL_EXTENSIONDIR})
  install(FILES sql/store_schema.sql sql/demo_store.sql
    DESTINATION ${KELMACC_INSTALL_DATADIR}/sql)
  install(FILES host/demo.script DESTINATION ${KELMACC_INSTALL_DATADIR})
endif()

# The Debian package: `cpack -G DEB` in the build directory. Its dependencies
# are the Debian packages of the libraries the binaries link (Qt 6, unixODBC,
# SQLite), found by dpkg-shlibdeps. The maintainer scripts make the settings
# file's directory, owned by the group kelmacc and writable by its members.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmacc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelmacc maintainers <kelmacc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Staff allowance deductions for point-of-sale hosts")
# The synopsis is the summary above; these lines are the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A library that a point-of-sale host links to charge a purchase to a staff
member's allowance account: the staff member swipes a card in its Validation
window, the library finds the member in the store's SQL database (SQL Server
through ODBC, or SQLite), shows the balance left and hands the value to
deduct back to the host.

Holds the shared library, its headers, CMake package and pkg-config file,
the host simulator kelmacc-host, the printer test program, the store's SQL
scripts and the SQLite extension kelmacc_tsql.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst makes the group with addgroup.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tdsodbc, libsqliteodbc")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(cmake/debian/postinst.in ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst @ONLY)
configure_file(cmake/debian/postrm.in ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm @ONLY)
file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
