# pixolund_test: the one way a test program is built and registered with ctest.
#
# The source file names the framework: tst_<name>.cpp is a QTest, test_<name>.cpp a GoogleTest;
# the target is the file's stem. A SCRIPT test runs a shell script instead of a program.
#
#   pixolund_test(<stem> [SOURCES extra...] [LIBS ...] [DEFINES ...] [DEPENDS ...]
#                 [LABELS ...] [TIMEOUT s] [ARGS ...] [ENV VAR=value...] [OFFSCREEN]
#                 [THREADED_FILTER <gtest filter>] [UNPRIVILEGED <cases>...] [SCRIPT <file>])
#
# OFFSCREEN runs it on Qt's offscreen platform. LABELS "threaded" puts it into the
# ThreadSanitizer run. THREADED_FILTER splits a GoogleTest program into <stem> (the cases not
# matching) and <stem>_threaded (the matching ones, labelled threaded).
# UNPRIVILEGED adds <stem>_unprivileged: the cases named (QTest functions, or one GoogleTest
# filter) once more as the user nobody, for the permission checks that root passes. It runs
# when ctest runs as root (as CI does); as any other user those cases run in <stem> itself and
# it is skipped. There $PXTEST_SHARED is a folder others can write holding what root made in it
# first, named by PXTEST_PLANTS in ENV (tests/common/othersfolder.h).
function(pixolund_test stem)
    cmake_parse_arguments(T "OFFSCREEN" "TIMEOUT;THREADED_FILTER;SCRIPT"
        "SOURCES;LIBS;DEFINES;DEPENDS;LABELS;ARGS;ENV;UNPRIVILEGED" ${ARGN})
    set(registered ${stem})
    if(T_SCRIPT)
        add_test(NAME ${stem} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT} ${T_ARGS})
    else()
        if(stem MATCHES "^tst_")
            set(framework Qt6::Test)
        elseif(stem MATCHES "^test_")
            set(framework GTest::gtest_main)
        else()
            message(FATAL_ERROR "test ${stem}: name it tst_<name> (QTest) or test_<name> (GoogleTest)")
        endif()
        add_executable(${stem} ${stem}.cpp ${T_SOURCES})
        target_link_libraries(${stem} PRIVATE ${T_LIBS} ${framework})
        target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_definitions(${stem} PRIVATE ${T_DEFINES})
        # Test programs stay beside their build files; build/bin holds only what users run.
        set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        if(stem MATCHES "^test_")
            set_target_properties(${stem} PROPERTIES AUTOMOC OFF)
        endif()
        if(T_DEPENDS)
            add_dependencies(${stem} ${T_DEPENDS})
        endif()
        pixolund_warnings(${stem})
        if(T_THREADED_FILTER)
            add_test(NAME ${stem} COMMAND ${stem} --gtest_filter=-${T_THREADED_FILTER} ${T_ARGS})
            add_test(NAME ${stem}_threaded COMMAND ${stem} --gtest_filter=${T_THREADED_FILTER})
            set_tests_properties(${stem}_threaded PROPERTIES LABELS "threaded;${T_LABELS}")
        else()
            add_test(NAME ${stem} COMMAND ${stem} ${T_ARGS})
        endif()
        if(T_UNPRIVILEGED)
            set(cases ${T_UNPRIVILEGED})
            if(stem MATCHES "^test_")
                set(cases --gtest_filter=${T_UNPRIVILEGED})
            endif()
            add_test(NAME ${stem}_unprivileged
                COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/run_unprivileged.sh $<TARGET_FILE:${stem}>
                    ${T_ARGS} ${cases})
            set_tests_properties(${stem}_unprivileged PROPERTIES SKIP_RETURN_CODE 77)
            list(APPEND registered ${stem}_unprivileged)
        endif()
    endif()
    set(env ${T_ENV})
    if(T_OFFSCREEN)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(env)
        set_tests_properties(${registered} PROPERTIES ENVIRONMENT "${env}")
    endif()
    if(T_LABELS)
        set_tests_properties(${registered} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_TIMEOUT)
        set_tests_properties(${registered} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()
