# The checks of built files are Python scripts in tests/checks/, run with
# Debian's own interpreter (its python3-debian serves them), by ctest, with
# -B so that they write nothing into the source tree.
#
# qdv_add_check(<test name> <script> [<argument>...]): runs
#     tests/checks/<script>.py with the arguments as the test <test name>.
# qdv_add_check_self_tests(): a test checks.<name> for each
#     tests/checks/<name>_test.py, which shows its check the bad inputs it
#     must reject.
include_guard(GLOBAL)

find_program(QDV_PYTHON3 python3 HINTS /usr/bin REQUIRED)
set(QDV_CHECKS_DIR "${PROJECT_SOURCE_DIR}/tests/checks")

function(qdv_add_check name script)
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
