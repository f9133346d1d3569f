# SPDX-License-Identifier: GPL-3.0-or-later
include(GoogleTest)

# halvaro_add_test(name [QT | QT_CORE] SOURCES a.cpp... LIBS lib... [LABELS l...]
#                  [ENVIRONMENT K=V...] [FIXTURES f...] [RUNS r...])
# One GoogleTest program; its cases run under CTest one by one. QT gives it a main() that makes a
# QApplication first, QT_CORE one that makes a QCoreApplication (an event loop, no widgets
# linked). Widget tests get Qt's offscreen platform unless they set QT_QPA_PLATFORM.
# RUNS lists every case once per run, as "r.Suite.Case" (e.g. once per sound server); the tests
# of run r are then ${name}_r_TESTS in CTest's scripts, else ${name}_TESTS.
function(halvaro_add_test name)
    cmake_parse_arguments(T "QT;QT_CORE" "" "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES;RUNS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_QT)
        target_link_libraries(${name} PRIVATE ${T_LIBS} qt_test_main GTest::gtest)
    elseif(T_QT_CORE)
        target_link_libraries(${name} PRIVATE ${T_LIBS} qt_core_test_main GTest::gtest)
    else()
        target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    endif()
    # No test reaches the desktop's own sound server: sound tests name their private one.
    set(env QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 PULSE_SERVER=unix:/nonexistent/halvaro-test
        "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
        "UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1"
        "ASAN_OPTIONS=detect_leaks=0"
        ${T_ENVIRONMENT})
    # The discovered tests get their properties from a file CTest reads after the test list:
    # passed straight to gtest_discover_tests, a list such as the environment falls apart at ';'.
    set(props "ENVIRONMENT \"${env}\" TIMEOUT 120")
    if(T_LABELS)
        string(APPEND props " LABELS \"${T_LABELS}\"")
    endif()
    if(T_FIXTURES)
        string(APPEND props " FIXTURES_REQUIRED \"${T_FIXTURES}\"")
    endif()
    set(lists "")
    if(T_RUNS)
        foreach(run ${T_RUNS})
            gtest_discover_tests(${name} TEST_PREFIX ${run}. TEST_LIST ${name}_${run}_TESTS
                                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
            string(APPEND lists " \${${name}_${run}_TESTS}")
        endforeach()
    else()
        gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
        set(lists "\${${name}_TESTS}")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script} "set_tests_properties(${lists} PROPERTIES ${props})\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
