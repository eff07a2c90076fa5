# cmake -DGROFF=... -DPAGE=... -P check_man_page.cmake
#
# Fails if groff, with all warnings on, has anything to say about the page.
execute_process(COMMAND "${GROFF}" -ww -z -man "${PAGE}" RESULT_VARIABLE result
                ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (${result}):\n${warnings}")
endif()
