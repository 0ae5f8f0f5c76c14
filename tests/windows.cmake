# The real windows. On Linux with Qt: the Qt widgets under Qt's offscreen
# platform, worked by QTest events (tests/support/qt_driver.*). On Windows:
# the Win32 windows under Wine, driven by window messages, and through the
# system's input (SendInput) where the scenario driver works them; they share
# the Wine desktop's focus, activation and pointer, so they run one at a time
# (lock win32_desktop). Their lookups reach a store the test makes through odbc32
# and the host's SQLite ODBC driver with the Linux Transact-SQL extension;
# without ODBC those cases are skipped.
set(screenshots KELMACC_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
set(qt_offscreen QT_QPA_PLATFORM=offscreen)

kelmacc_add_test(NAME qt_windows_test WHEN KELMACC_WITH_QT
  SOURCES qt_windows_test.cpp LINK kelmacc_qt_test_support
  DEFINITIONS ${screenshots} ENVIRONMENT ${qt_offscreen})
# The cashier scenario table on the Qt widgets, through the Qt driver.
kelmacc_add_test(NAME qt_cashier_scenarios_test WHEN KELMACC_WITH_QT
  SOURCES qt_cashier_scenarios_test.cpp LINK kelmacc_qt_test_support
  ENVIRONMENT ${qt_offscreen})
# Every Qt window at scale factors 1, 1.5 and 2, each in a process of its own.
kelmacc_add_test(NAME qt_screenshots_test WHEN KELMACC_WITH_QT
  SOURCES qt_screenshots_test.cpp LINK kelmacc_qt_test_support
    kelmacc_printer_qt
  DEFINITIONS ${screenshots} ENVIRONMENT ${qt_offscreen})
kelmacc_add_test(NAME qt_printer_test WHEN KELMACC_WITH_QT
  SOURCES qt_printer_test.cpp LINK kelmacc_printer_qt kelmacc_ui_qt
  DEFINITIONS ${screenshots} ENVIRONMENT ${qt_offscreen})

set(win32_windows LINK kelmacc_ui_win32 kelmacc_printer_win32
  DEFINITIONS ${screenshots}
  KELMACC_SQL_DIR="${PROJECT_SOURCE_DIR}/sql"
  KELMACC_STORE_DIR="${CMAKE_BINARY_DIR}/stores"
  KELMACC_TSQL_EXTENSION="${linux_tsql}"
  KELMACC_PRINTER_TEST_EXE="$<TARGET_FILE:kelmacc-printer-test>"
  LOCKS win32_desktop)
kelmacc_add_test(NAME win32_windows_test WHEN WIN32
  SOURCES win32_windows_test.cpp ${win32_windows})
kelmacc_add_test(NAME win32_printer_test WHEN WIN32
  SOURCES win32_printer_test.cpp ${win32_windows}
  DEPENDS kelmacc-printer-test)
# The cashier scenario table on the Win32 windows, on a store.
kelmacc_add_test(NAME win32_cashier_scenarios_test
  WHEN WIN32 AND KELMACC_TEST_STORE
  SOURCES win32_cashier_scenarios_test.cpp LINK kelmacc_ui_win32
  DEFINITIONS ${screenshots} LOCKS win32_desktop)
# The Win32 windows at 144 dpi (150 %): their layout, pictures, message panel,
# contrast and modality, in a Wine prefix of its own set to that resolution
# (tests/wine/dpi_test.sh), on a desktop they fit on. Screenshots are named
# with the dpi.
kelmacc_add_test(NAME win32_windows_144dpi_test WHEN WIN32
  COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/dpi_test.sh
    ${CMAKE_BINARY_DIR}/wine-144dpi
    ${PROJECT_SOURCE_DIR}/cmake/wine/wine-harness.sh ${KELMACC_WINE_BITS} 144
    $<TARGET_FILE:win32_windows_test>
    --gtest_filter=Win32WindowsTest.ValidationWindowOpensAsItsLayoutSays:Win32WindowsTest.SwipeOnMsrSlotShowsTheMember:Win32WindowsTest.AmountKeypadWithOverflowThenSave:Win32ContrastTest.*:Win32ModalityTest.*:Win32MessagePanelTest.*
  WINE TIMEOUT 600 ENVIRONMENT KELMACC_WINE_TIMEOUT=300)
