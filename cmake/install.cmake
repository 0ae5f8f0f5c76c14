# What `cmake --install` puts where, the CMake package, the pkg-config file and
# the Debian packages (CPack). Included by the top-level CMakeLists.txt after
# every target is defined.
#
# Installed tree (prefix /usr in the Debian packages), with the install
# component, and so the Debian package, each part belongs to:
#   lib/libkelmacc.so.VERSION, .so.1      lib     libkelmacc1
#   lib/libkelmacc.so                     dev     libkelmacc-dev
#   include/kelmacc/...                   dev     public headers with their
#                                                 folders, so
#                                                 <kelmacc/service/class1.h>
#                                                 resolves against
#                                                 -I<prefix>/include
#   lib/cmake/kelmacc/                    dev     find_package(kelmacc CONFIG)
#   lib/pkgconfig/kelmacc.pc              dev
#   bin/kelmacc-host, kelmacc-printer-test
#                                         tools   kelmacc-tools
#   share/kelmacc/sql/*.sql, demo.script  tools   store schema, demo store,
#                                                 demo run
#   lib/kelmacc/kelmacc_tsql.so           tools   month()/year() for SQLite
#                                                 behind ODBC
# `cmake --install` without --component installs all of them;
# share/doc/<package>/ (copyright, changelog) goes into the Debian packages
# only.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELMACC_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(KELMACC_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kelmacc")
set(KELMACC_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/kelmacc")
set(KELMACC_INSTALL_EXTENSIONDIR "${CMAKE_INSTALL_LIBDIR}/kelmacc")
get_filename_component(KELMACC_SETTINGS_DIR "${KELMACC_SETTINGS_PATH}" DIRECTORY)

# The headers a host needs (what they declare KELMACC_API is what the library
# exports): the language check and the export mark, Class1, Currency, the
# error type, the library's version, the connection
# interface and its adapters' factories, and, for the host's own tests, the
# headless toolkit with its scripted user (kelmacc/ui/headless/headless_toolkit.h
# and the form model and window state it is built on).
set(KELMACC_PUBLIC_HEADERS
  kelmacc/base/api.h
  kelmacc/base/error.h
  kelmacc/base/money.h
  kelmacc/base/version.h
  kelmacc/db/connection.h
  kelmacc/db/sqlite/sqlite_connection.h
  kelmacc/service/class1.h
  kelmacc/settings/host_settings.h
  kelmacc/ui/form.h
  kelmacc/ui/form_state.h
  kelmacc/ui/headless/headless_toolkit.h
)
if(KELMACC_WITH_ODBC)
  list(APPEND KELMACC_PUBLIC_HEADERS kelmacc/db/odbc/odbc_connection.h)
endif()

if(KELMACC_WITH_QT)
  set_target_properties(kelmacc PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_features(kelmacc INTERFACE cxx_std_20)
  target_include_directories(kelmacc INTERFACE
    $<INSTALL_INTERFACE:${KELMACC_INSTALL_INCLUDEDIR}>)

  install(TARGETS kelmacc EXPORT kelmaccTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
      NAMELINK_COMPONENT dev)
  install(TARGETS kelmacc-host kelmacc-printer-test
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  foreach(header IN LISTS KELMACC_PUBLIC_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES ${header} DESTINATION ${KELMACC_INSTALL_INCLUDEDIR}/${folder}
      COMPONENT dev)
  endforeach()

  install(EXPORT kelmaccTargets NAMESPACE kelmacc::
    DESTINATION ${KELMACC_INSTALL_CMAKEDIR} COMPONENT dev)
  configure_package_config_file(cmake/kelmaccConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfig.cmake
    INSTALL_DESTINATION ${KELMACC_INSTALL_CMAKEDIR}
    PATH_VARS KELMACC_INSTALL_DATADIR KELMACC_INSTALL_EXTENSIONDIR)
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kelmaccConfigVersion.cmake
    DESTINATION ${KELMACC_INSTALL_CMAKEDIR} COMPONENT dev)

  # pkg-config paths relative to the .pc file's own folder, so that the same
  # file serves any prefix (the Debian package's /usr, a test's temporary one).
  file(RELATIVE_PATH KELMACC_PC_TO_PREFIX
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KELMACC_PC_TO_PREFIX "${KELMACC_PC_TO_PREFIX}")
  configure_file(cmake/kelmacc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelmacc.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelmacc.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

if(KELMACC_WITH_SQLITE)
  install(TARGETS kelmacc_tsql LIBRARY DESTINATION ${KELMACC_INSTALL_EXTENSIONDIR}
    COMPONENT tools)
  install(FILES sql/store_schema.sql sql/demo_store.sql sql/lookup_indexes.sql
    DESTINATION ${KELMACC_INSTALL_DATADIR}/sql COMPONENT tools)
  install(FILES host/demo.script DESTINATION ${KELMACC_INSTALL_DATADIR}
    COMPONENT tools)
endif()

if(KELMACC_WITH_QT)
  include(cmake/debian/debian_packages.cmake)
endif()
