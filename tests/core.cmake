# The core's suites: the money and text rules, the settings file, Class1, the
# form model and the headless toolkit, the windows' layouts on it; and the
# checks of the floors. Every build has them, but for the suites of the Linux
# reader and writer of the settings file (on Windows, kernel32's is tested by
# windows_only.cmake).
kelmacc_add_test(NAME money_test SOURCES money_test.cpp)
kelmacc_add_test(NAME thread_object_test SOURCES thread_object_test.cpp)
kelmacc_add_test(NAME ini_file_test SOURCES ini_file_test.cpp WHEN NOT WIN32)
kelmacc_add_test(NAME business_date_test SOURCES business_date_test.cpp)
kelmacc_add_test(NAME class1_test SOURCES class1_test.cpp)
kelmacc_add_test(NAME cashier_messages_test SOURCES cashier_messages_test.cpp)
kelmacc_add_test(NAME form_state_test SOURCES form_state_test.cpp)
kelmacc_add_test(NAME headless_toolkit_test SOURCES headless_toolkit_test.cpp)
kelmacc_add_test(NAME amount_keypad_test SOURCES amount_keypad_test.cpp)
# Every step of a settings write failed or stopped, over a test double of the
# file system, on every system; faults on real POSIX files (links, owners, the
# till's users).
kelmacc_add_test(NAME settings_file_steps_test
  SOURCES settings_file_steps_test.cpp)
kelmacc_add_test(NAME settings_file_fault_test
  SOURCES settings_file_fault_test.cpp WHEN NOT WIN32)
kelmacc_add_test(NAME secrets_test SOURCES secrets_test.cpp)
kelmacc_add_test(NAME db_value_test SOURCES db_value_test.cpp)
kelmacc_add_test(NAME form_test SOURCES form_test.cpp)
kelmacc_add_test(NAME script_test
  SOURCES script_test.cpp ${PROJECT_SOURCE_DIR}/host/script.cpp)

# The floors of the tree, by the one floor table (cmake/floors.cmake): no
# include points up, and the architecture page shows the table as it is. The second test runs the same
# check on a small tree with three upward includes (the ground floor reaching
# the service, the form model a window, a window the service) and passes only
# when each is reported by file and line.
kelmacc_add_test(NAME include_layers
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
    -DFLOORS=${PROJECT_SOURCE_DIR}/cmake/floors.cmake
    -P ${CMAKE_CURRENT_SOURCE_DIR}/include_layers.cmake)
kelmacc_add_test(NAME include_layers_reports_upward_includes
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/layers/upward
    -DFLOORS=${PROJECT_SOURCE_DIR}/cmake/floors.cmake
    -P ${CMAKE_CURRENT_SOURCE_DIR}/include_layers.cmake
  PROPERTIES PASS_REGULAR_EXPRESSION "kelmacc/base/reaches_up.h:5: base/ must not include service/.*kelmacc/ui/reaches_up.cpp:2: ui/ must not include dialogs/.*kelmacc/dialogs/reaches_up.cpp:3: dialogs/ must not include service/")
# No call points up either: every floor's link check (cmake/floors.cmake) is
# part of the build. Its own test builds a small tree whose ground floor calls
# the service, with the same compiler, and passes only when the linker
# refuses that call by name.
set(link_floors_cross "")
if(CMAKE_CROSSCOMPILING)
  set(link_floors_cross -DSYSTEM_NAME=${CMAKE_SYSTEM_NAME})
endif()
kelmacc_add_test(NAME link_floors_reports_upward_calls
  COMMAND ${CMAKE_COMMAND} -DTREE=${CMAKE_CURRENT_SOURCE_DIR}/layers/upward_call
    -DBUILD=${CMAKE_CURRENT_BINARY_DIR}/link-floors-upward-call
    -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DCXX=${CMAKE_CXX_COMPILER} ${link_floors_cross}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/link_floors.cmake)
kelmacc_add_test(NAME floor_table_doc
  COMMAND ${CMAKE_COMMAND} -DFLOORS=${PROJECT_SOURCE_DIR}/cmake/floors.cmake
    -DDOC=${PROJECT_SOURCE_DIR}/docs/architecture.md
    -P ${CMAKE_CURRENT_SOURCE_DIR}/floor_table_doc.cmake)
