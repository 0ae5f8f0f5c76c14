# Suites on a store (KELMACC_TEST_STORE: SQLite on Linux, odbc32 on Windows
# with ODBC): the database contract on every adapter the build has, the member
# lookup, the windows end to end through Class1 on the headless toolkit and
# the cashier scenario table, and, on Linux, the thread suite, the printer
# test window and the host simulator. The suites with cases on the private
# PostgreSQL server need its fixture where the build has one.
kelmacc_add_test(NAME postgres_start WHEN KELMACC_TEST_POSTGRES
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/postgres_server.sh start
    ${KELMACC_PG_SOCKET_DIR} ${KELMACC_PG_PORT}
  PROPERTIES FIXTURES_SETUP postgres)
kelmacc_add_test(NAME postgres_stop WHEN KELMACC_TEST_POSTGRES
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/postgres_server.sh stop
    ${KELMACC_PG_SOCKET_DIR}
  PROPERTIES FIXTURES_CLEANUP postgres)

kelmacc_add_test(NAME db_contract_test WHEN KELMACC_TEST_STORE
  SOURCES db_contract_test.cpp FIXTURES ${KELMACC_POSTGRES_FIXTURE})
kelmacc_add_test(NAME lookup_test WHEN KELMACC_TEST_STORE
  SOURCES lookup_test.cpp FIXTURES ${KELMACC_POSTGRES_FIXTURE})
# The optional lookup indexes, on SQLite and the server.
kelmacc_add_test(NAME lookup_indexes_test WHEN KELMACC_WITH_SQLITE
  SOURCES lookup_indexes_test.cpp FIXTURES ${KELMACC_POSTGRES_FIXTURE})
kelmacc_add_test(NAME validation_window_test WHEN KELMACC_TEST_STORE
  SOURCES validation_window_test.cpp)
kelmacc_add_test(NAME cashier_scenarios_test WHEN KELMACC_TEST_STORE
  SOURCES cashier_scenarios_test.cpp)
# Linux only: the thread suite counts calls through the POSIX system-call seam
# of the settings file (the Windows settings file is kernel32's, tested by
# ini_file_win32_test, threads included); the printer test window needs iconv,
# /dev/full and the Linux receipt device (the Windows device and window have
# receipt_device_win32_test and win32_printer_test); host_test runs the Linux
# host simulator.
kelmacc_add_test(NAME deduction_threads_test WHEN KELMACC_WITH_SQLITE
  SOURCES deduction_threads_test.cpp)
kelmacc_add_test(NAME printer_test_window_test WHEN KELMACC_WITH_SQLITE
  SOURCES printer_test_window_test.cpp)
kelmacc_add_test(NAME host_test WHEN KELMACC_WITH_SQLITE
  SOURCES host_test.cpp
  DEFINITIONS KELMACC_HOST_FOR_TESTS="$<TARGET_FILE:kelmacc-host-for-tests>"
  DEPENDS kelmacc-host-for-tests)
