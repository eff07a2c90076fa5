# The checks of built files are Python scripts in tests/checks/, run with
# Debian's own interpreter (its python3-debian serves them), by ctest, with
# -B so that they write nothing into the source tree.
#
# qdv_add_check(<test name> <script> [<argument>...]): runs
#     tests/checks/<script>.py with the arguments as the test <test name>.
# qdv_add_check_self_tests(): a test checks.<name> for each
#     tests/checks/<name>_test.py, which shows its check the bad inputs it
#     must reject.
# qdv_missing_packages(<var> <what> <found variable>=<Debian package>...):
#     <var> becomes "<what> needs the Debian package <p>" (or "packages <p>
#     <q>"), naming only the packages whose variable is false, or empty when
#     none is: a skip names what to install, not every tool a test might use.
# qdv_packages_needed(<var> <what> <missing package>...): the same reason,
#     of packages already known to be missing.
# qdv_add_skipped_test(<name> <reason>): a test that CTest reports as
#     skipped. ctest's own report shows no reason, so the end of the
#     configure says, in one status line per reason, which tests it skips.
include_guard(GLOBAL)

find_program(QDV_PYTHON3 python3 HINTS /usr/bin)
set(QDV_CHECKS_DIR "${PROJECT_SOURCE_DIR}/tests/checks")

# Every test of the directory that includes this file reads its tools' text
# under C.UTF-8, whatever the caller's locale (cmake/QdvLocale.cmake says why).
function(qdv_fixed_locale_tests)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
        set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION LC_ALL=set:C.UTF-8
                                                                         LANGUAGE=unset:)
    endif()
endfunction()
# A script (cmake -P) that includes this file for its functions has no tests to defer to.
if(NOT CMAKE_SCRIPT_MODE_FILE)
    cmake_language(DEFER CALL qdv_fixed_locale_tests)
endif()

function(qdv_add_check name script)
    if(NOT QDV_PYTHON3)
        message(FATAL_ERROR "The check ${name} needs python3 (Debian: python3 python3-debian)")
    endif()
    add_test(NAME ${name} COMMAND "${QDV_PYTHON3}" -B "${QDV_CHECKS_DIR}/${script}.py" ${ARGN})
endfunction()

function(qdv_add_check_self_tests)
    file(GLOB self_tests CONFIGURE_DEPENDS "${QDV_CHECKS_DIR}/*_test.py")
    foreach(self_test IN LISTS self_tests)
        get_filename_component(name "${self_test}" NAME_WE)
        string(REGEX REPLACE "_test$" "" name "${name}")
        add_test(NAME checks.${name} COMMAND "${QDV_PYTHON3}" -B "${self_test}")
    endforeach()
endfunction()

function(qdv_missing_packages var what)
    set(missing)
    foreach(pair IN LISTS ARGN)
        if(NOT pair MATCHES "^([A-Za-z0-9_]+)=([a-z0-9.+:-]+)$")
            message(FATAL_ERROR "qdv_missing_packages: '${pair}' is not <variable>=<package>")
        endif()
        if(NOT ${CMAKE_MATCH_1})
            list(APPEND missing ${CMAKE_MATCH_2})
        endif()
    endforeach()
    qdv_packages_needed(reason "${what}" ${missing})
    set(${var} "${reason}" PARENT_SCOPE)
endfunction()

function(qdv_packages_needed var what)
    set(missing ${ARGN})
    list(REMOVE_DUPLICATES missing)
    list(LENGTH missing count)
    list(JOIN missing " " names)
    if(count EQUAL 0)
        set(${var} "" PARENT_SCOPE)
    elseif(count EQUAL 1)
        set(${var} "${what} needs the Debian package ${names}" PARENT_SCOPE)
    else()
        set(${var} "${what} needs the Debian packages ${names}" PARENT_SCOPE)
    endif()
endfunction()

function(qdv_add_skipped_test name reason)
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "[  SKIPPED ] ${reason}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    qdv_report_skipped("${reason}" ${name})
endfunction()

# qdv_report_skipped(<reason> <test or pattern>...): names in the end's status
# line of <reason>, for tests that are skipped otherwise than by the function above.
function(qdv_report_skipped reason)
    get_property(reasons GLOBAL PROPERTY QDV_SKIP_REASONS)
    list(FIND reasons "${reason}" index)
    if(index EQUAL -1)
        list(LENGTH reasons index)
        set_property(GLOBAL APPEND PROPERTY QDV_SKIP_REASONS "${reason}")
    endif()
    set_property(GLOBAL APPEND PROPERTY QDV_SKIPPED_${index} ${ARGN})
    get_property(deferred GLOBAL PROPERTY QDV_SKIPS_DEFERRED)
    if(NOT deferred)
        set_property(GLOBAL PROPERTY QDV_SKIPS_DEFERRED ON)
        cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL qdv_print_skipped)
    endif()
endfunction()

function(qdv_print_skipped)
    get_property(reasons GLOBAL PROPERTY QDV_SKIP_REASONS)
    set(index 0)
    foreach(reason IN LISTS reasons)
        get_property(tests GLOBAL PROPERTY QDV_SKIPPED_${index})
        list(JOIN tests ", " tests)
        message(STATUS "Skipped tests: ${tests}, because ${reason}")
        math(EXPR index "${index} + 1")
    endforeach()
endfunction()
