# How every test of the tree is registered: kelmacc_add_test. Included by the
# top-level CMakeLists.txt when tests are built; the tests themselves are in
# tests/CMakeLists.txt and the area files it lists, and in com/tests/.
#
#   kelmacc_add_test(NAME name
#     [WHEN condition...]         the builds that have it, as an if() condition
#                                 (WIN32, KELMACC_WITH_QT, NOT WIN32 AND ...);
#                                 every build when left out
#     [SOURCES file...]           a GoogleTest program `name` made of these
#                                 files, the test support (tests/support/) and
#                                 GoogleTest's main
#       [LINK library...] [DEFINITIONS definition...] [DEPENDS target...]
#       [OWN_MAIN]                the program has a main() of its own
#     [COMMAND program arg...]    run this as the one test `name` instead of
#                                 listing the program's cases; a program
#                                 target runs under Wine in a Windows build
#     [CASES_OF program]          the cases of a program made by an earlier
#                                 call, once more, as `name.Suite.Case`
#     [WINE]                      the command runs Windows programs in the
#                                 build's Wine prefix (cmake/wine_tests.cmake)
#     [LABELS label...] [FIXTURES fixture...] [ENVIRONMENT VAR=value...]
#     [LOCKS resource...] [TIMEOUT seconds] [PROPERTIES name value ...])
#
# Without COMMAND every case of the program is one CTest test, `Suite.Case`,
# listed when the program is built (on Windows: at test time, under Wine).
# FIXTURES are the fixtures the test needs (FIXTURES_REQUIRED); LOCKS its
# RESOURCE_LOCKs. A Windows build's GoogleTest programs, and commands marked
# WINE, need the Wine prefix (fixture `wine`) and get Wine's time limit unless
# TIMEOUT says otherwise. PROPERTIES takes any other CTest property; a
# property set on a program's cases takes one value only.
include_guard(GLOBAL)
include(GoogleTest)

function(kelmacc_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "WINE;OWN_MAIN" "NAME;CASES_OF;TIMEOUT"
    "WHEN;SOURCES;COMMAND;LINK;DEFINITIONS;DEPENDS;LABELS;FIXTURES;ENVIRONMENT;LOCKS;PROPERTIES")
  if(NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kelmacc_add_test(NAME name ...) needs a NAME and "
      "knows no '${arg_UNPARSED_ARGUMENTS}'")
  endif()
  if((arg_LINK OR arg_DEFINITIONS OR arg_DEPENDS OR arg_OWN_MAIN) AND
     NOT arg_SOURCES)
    message(FATAL_ERROR "kelmacc_add_test(${arg_NAME}): LINK, DEFINITIONS, "
      "DEPENDS and OWN_MAIN describe a program: give its SOURCES")
  endif()
  if(NOT arg_SOURCES AND NOT arg_COMMAND AND NOT arg_CASES_OF)
    message(FATAL_ERROR
      "kelmacc_add_test(${arg_NAME}): give SOURCES, COMMAND or CASES_OF")
  endif()
  if(arg_WHEN AND NOT (${arg_WHEN}))
    return()
  endif()

  set(program ${arg_CASES_OF})
  if(arg_SOURCES)
    set(program ${arg_NAME})
    add_executable(${program} ${arg_SOURCES})
    target_link_libraries(${program} PRIVATE kelmacc_test_support GTest::gtest
      ${arg_LINK})
    if(NOT arg_OWN_MAIN)
      target_link_libraries(${program} PRIVATE GTest::gtest_main)
    endif()
    if(arg_DEFINITIONS)
      target_compile_definitions(${program} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_DEPENDS)
      add_dependencies(${program} ${arg_DEPENDS})
    endif()
  endif()

  set(fixtures ${arg_FIXTURES})
  set(timeout ${arg_TIMEOUT})
  if(arg_WINE OR (program AND KELMACC_TESTS_UNDER_WINE))
    list(PREPEND fixtures wine)
    if(NOT timeout)
      set(timeout ${KELMACC_WINE_TEST_TIMEOUT})
    endif()
  endif()

  # A command is one test; a program's cases are listed by
  # gtest_discover_tests, which passes their properties on as one flat list,
  # so each property of the cases takes a single value.
  if(arg_COMMAND)
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    if(arg_PROPERTIES)
      set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
  endif()
  set(properties ${arg_PROPERTIES})
  set(named FIXTURES_REQUIRED fixtures LABELS arg_LABELS
    ENVIRONMENT arg_ENVIRONMENT RESOURCE_LOCK arg_LOCKS TIMEOUT timeout)
  while(named)
    list(POP_FRONT named property values)
    list(LENGTH ${values} count)
    if(count EQUAL 0)
      continue()
    elseif(arg_COMMAND)
      set_property(TEST ${arg_NAME} PROPERTY ${property} ${${values}})
    elseif(count GREATER 1)
      message(FATAL_ERROR "kelmacc_add_test(${arg_NAME}): the cases of a "
        "program take one ${property}, not '${${values}}'")
    else()
      list(APPEND properties ${property} ${${values}})
    endif()
  endwhile()
  if(arg_COMMAND)
    return()
  endif()

  if(KELMACC_TESTS_UNDER_WINE)
    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
  else()
    set(discovery DISCOVERY_TIMEOUT 60)
  endif()
  if(arg_CASES_OF)
    list(APPEND discovery TEST_PREFIX ${arg_NAME}.)
  endif()
  if(properties)
    list(APPEND discovery PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${program} ${discovery})
endfunction()

# The Windows builds' tests run under Wine.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/wine_tests.cmake)
endif()
