# The Debian packages: `cpack -G DEB` in the build directory makes four, split
# as Debian policy splits a shared library (policy 8):
#   libkelmacc1      the shared library, named after its soname, so that a
#                    later libkelmacc2 installs beside it; its shlibs and
#                    symbols files and the ldconfig trigger
#   kelmacc-common   what every generation of the library shares: the group
#                    kelmacc and the settings file's directory, made by its
#                    maintainer scripts (Architecture: all)
#   libkelmacc-dev   the .so link, the headers, the CMake package and the
#                    pkg-config file
#   kelmacc-tools    the host simulator, the printer test, the store's SQL
#                    scripts and the SQLite extension kelmacc_tsql (loaded by
#                    the SQLite ODBC driver, not by the library, and at a path
#                    without the soname, so libkelmacc1 cannot hold it)
# Each holds share/doc/<package>/copyright and changelog.gz. The binaries are
# stripped (CPACK_STRIP_FILES). The dependencies on Debian's packages come
# from dpkg-shlibdeps, run by cmake/debian/shlibdeps.cmake.in when cpack
# starts; those between the four are set here.
# Included by cmake/install.cmake when the library is built.

set(KELMACC_DEB_MAINTAINER "kelmacc maintainers <maintainers@kelmacc.org>"
  CACHE STRING
  "Maintainer field of the Debian packages and of their changelog: \"Name <address>\"")
if(NOT KELMACC_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "KELMACC_DEB_MAINTAINER must read \"Name <user@host.domain>\", "
    "not \"${KELMACC_DEB_MAINTAINER}\"")
endif()

# The oldest version of libkelmacc1 whose interface a program linked against
# this one can run with: the version in the shlibs file. Raise it to the
# version being released when a release adds to the library's interface.
set(KELMACC_SHLIBS_MIN_VERSION 1.0)

set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(deb_src ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)
set(deb_docdir ${CMAKE_INSTALL_DATADIR}/doc)
set(deb_script_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# copyright and changelog.gz, the same in each package's share/doc/<package>.
# The changelog is compressed as policy 12.7 asks: gzip -9n, no name and no
# time stamp in the file, so the same sources give the same package.
# The changelog holds the released 1.0; a build of another version
# (KELMACC_VERSION) gets an entry of its own on top, which points at
# CHANGELOG.md, dated SOURCE_DATE_EPOCH when set, else at the sources' last
# commit, else when configured: the same sources give the same date.
configure_file(${deb_src}/copyright.in ${deb_dir}/copyright @ONLY)
configure_file(${deb_src}/changelog.in ${deb_dir}/changelog.released @ONLY)
file(READ ${deb_dir}/changelog.released deb_changelog)
if(NOT PROJECT_VERSION STREQUAL 1.0)
  set(deb_epoch_set OFF)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git log -1 --format=%ct
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE deb_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE deb_git_result ERROR_QUIET)
    if(deb_git_result EQUAL 0 AND deb_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${deb_commit_time})
      set(deb_epoch_set ON)
    endif()
  endif()
  string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(deb_epoch_set)
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  string(PREPEND deb_changelog "kelmacc (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: CHANGELOG.md of the sources says what changed.

 -- ${KELMACC_DEB_MAINTAINER}  ${deb_date}

")
endif()
file(WRITE ${deb_dir}/changelog.new "${deb_changelog}")
configure_file(${deb_dir}/changelog.new ${deb_dir}/changelog COPYONLY)
execute_process(COMMAND gzip -9nc ${deb_dir}/changelog
  OUTPUT_FILE ${deb_dir}/changelog.gz RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip -9n of ${deb_dir}/changelog failed: ${gzip_result}")
endif()
set(deb_packages lib libkelmacc1 common kelmacc-common dev libkelmacc-dev
  tools kelmacc-tools)
while(deb_packages)
  list(POP_FRONT deb_packages component package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz
    DESTINATION ${deb_docdir}/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

# Control files: libkelmacc1's shlibs and ldconfig trigger, kelmacc-common's
# maintainer scripts.
configure_file(${deb_src}/shlibs.in ${deb_dir}/lib/shlibs @ONLY)
configure_file(${deb_src}/triggers ${deb_dir}/lib/triggers COPYONLY)
# The symbols file: every symbol the library exports, with the version that
# brought it. The package build fails when the library exports other ones
# (cmake/debian/shlibdeps.cmake.in runs dpkg-gensymbols -c4).
# A build without the ODBC adapter exports none of its symbols.
if(KELMACC_WITH_ODBC)
  configure_file(${deb_src}/libkelmacc1.symbols ${deb_dir}/lib/symbols COPYONLY)
else()
  file(STRINGS ${deb_src}/libkelmacc1.symbols deb_symbols REGEX "OdbcConnection|WithStoreWait"
    ENCODING UTF-8)
  file(READ ${deb_src}/libkelmacc1.symbols deb_symbols_text)
  foreach(line IN LISTS deb_symbols)
    string(REPLACE "${line}\n" "" deb_symbols_text "${deb_symbols_text}")
  endforeach()
  file(WRITE ${deb_dir}/lib/symbols "${deb_symbols_text}")
endif()
configure_file(${deb_src}/postinst.in ${deb_dir}/common/postinst @ONLY
  FILE_PERMISSIONS ${deb_script_permissions})
configure_file(${deb_src}/postrm.in ${deb_dir}/common/postrm @ONLY
  FILE_PERMISSIONS ${deb_script_permissions})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib common dev tools)
set(CPACK_PACKAGE_NAME kelmacc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELMACC_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE kelmacc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack's own dpkg-shlibdeps run stays off: with it CPack also writes a
# postinst and a postrm calling ldconfig into every package holding a shared
# object under /usr/lib (lintian: maintscript-calls-ldconfig), where the
# trigger is what policy asks for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(deb_version ${PROJECT_VERSION})
set(deb_about "kelmacc is a library that a point-of-sale host links to charge a purchase
to a staff member's allowance account: the staff member swipes a card in
its Validation window, the library finds the member in the store's SQL
database (SQL Server through ODBC, or SQLite), shows the balance left and
hands the value to deduct back to the host.")

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "Staff allowance deductions for point-of-sale hosts
${deb_about}

This package holds the shared library with its Qt windows.")
# Depends: kelmacc-common for the settings file's directory (at least this
# version, not exactly it: a later kelmacc-common serves every libkelmacc*),
# then what dpkg-shlibdeps finds.
set(deb_lib_depends "kelmacc-common (>= ${deb_version})")
# Tahoma, the font the windows are laid out for; the ODBC drivers of the
# stores the library reads.
set(CPACK_DEBIAN_LIB_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_LIB_PACKAGE_SUGGESTS "tdsodbc, libsqliteodbc")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${deb_dir}/lib/shlibs
  ${deb_dir}/lib/symbols ${deb_dir}/lib/triggers)

set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMMON_DESCRIPTION "Staff allowance deductions for point-of-sale hosts - common files
${deb_about}

This package makes the group kelmacc and the settings file's directory
(group kelmacc, mode 2770), which every version of the library shares:
${KELMACC_SETTINGS_DIR}")
# postinst makes the group with addgroup.
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${deb_dir}/common/postinst ${deb_dir}/common/postrm)

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Staff allowance deductions for point-of-sale hosts - development files
${deb_about}

This package holds the C++20 headers, the CMake package (find_package of
kelmacc, target kelmacc::kelmacc) and the pkg-config file kelmacc.")
# Exactly the library these headers describe (policy 8.4).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkelmacc1 (= ${deb_version})")
# The store's SQL scripts (kelmacc_DATA_DIR) and the SQLite extension
# (kelmacc_TSQL_EXTENSION) the CMake package names are in kelmacc-tools.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "kelmacc-tools")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Staff allowance deductions for point-of-sale hosts - tools
${deb_about}

This package holds the host simulator kelmacc-host, the printer test
program kelmacc-printer-test, the store's SQL scripts with the demo store,
and the SQLite extension kelmacc_tsql with month() and year() for SQLite
behind ODBC.")
# Depends: what dpkg-shlibdeps finds. The programs use parts of the library
# that it does not export, so they hold those parts themselves and do not
# depend on libkelmacc1.
set(deb_tools_depends "")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "sqlite3, libsqliteodbc")

# The Depends fields are completed when cpack starts, once the binaries are
# built: this file runs dpkg-shlibdeps on them.
set(shlibdeps_config ${deb_dir}/shlibdeps.cmake)
configure_file(${deb_src}/shlibdeps.cmake.in ${shlibdeps_config}.in @ONLY)
file(GENERATE OUTPUT ${shlibdeps_config} INPUT ${shlibdeps_config}.in)
set(CPACK_PROJECT_CONFIG_FILE ${shlibdeps_config})

include(CPack)
