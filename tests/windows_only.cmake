# What only the Windows builds have, under Wine (included for them only).

# The money rules against the platform's own conversion (oleaut32).
kelmacc_add_test(NAME money_win32_test SOURCES money_win32_test.cpp
  LINK oleaut32)

# The base's Windows boundary: text conversion, system-error texts, the owners
# of handles and COM references.
kelmacc_add_test(NAME win32_boundary_test SOURCES win32_boundary_test.cpp
  LINK uuid gdi32 advapi32)

# The settings file through kernel32, and our own reader and writer compared
# with it; its second process writes and reads the settings file in loops.
add_executable(settings_writer_win32 settings_writer_win32.cpp)
target_link_libraries(settings_writer_win32 PRIVATE kelmacc_core)
kelmacc_add_test(NAME ini_file_win32_test SOURCES ini_file_win32_test.cpp
  LINK advapi32
  DEFINITIONS KELMACC_SETTINGS_WRITER_EXE="$<TARGET_FILE:settings_writer_win32>"
  DEPENDS settings_writer_win32)

# A real store through Wine's odbc32, the host's unixODBC and its SQLite
# driver: the Linux Transact-SQL extension and the demo store made on the host
# (tests/CMakeLists.txt).
kelmacc_add_test(NAME store_odbc_win32_test WHEN KELMACC_WITH_ODBC
  SOURCES store_odbc_win32_test.cpp LINK kelmacc_db_odbc
  DEFINITIONS KELMACC_DEMO_STORE="${demo_store}"
    KELMACC_LINUX_TSQL_EXTENSION="${linux_tsql}"
  DEPENDS kelmacc_linux_store_parts)

# The harness's retry of Wine's exit-time loader fault, and nothing else.
add_executable(wine_exit_fault_program wine/exit_fault_program.cpp)
kelmacc_add_test(NAME wine_harness_exit_fault WINE
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine/harness_test.sh ${KELMACC_WINE}
    $<TARGET_FILE:wine_exit_fault_program>)

# The receipt device, in the code page of a Chinese Windows (936), and once
# more in that of a western one (1252), which lacks the sample's Chinese
# characters (its cases named CodePage1252.*).
kelmacc_add_test(NAME receipt_device_win32_test
  SOURCES receipt_device_win32_test.cpp ENVIRONMENT LC_ALL=zh_CN.UTF-8)
kelmacc_add_test(NAME CodePage1252 CASES_OF receipt_device_win32_test
  ENVIRONMENT LC_ALL=en_US.UTF-8)
