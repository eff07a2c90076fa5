# cmake -DGROFF=... -DPAGE=... -DVERSION=... -DBUG_REPORT=... -P check_man_page.cmake
#
# Fails if groff, with all warnings on, has anything to say about the page, or
# if the page lacks the version and the bug address that it is configured with.
execute_process(COMMAND "${GROFF}" -ww -z -man "${PAGE}" RESULT_VARIABLE result
                ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${PAGE} (${result}):\n${warnings}")
endif()
file(READ "${PAGE}" page)
foreach(text "\"qdv ${VERSION}\"" "${BUG_REPORT}")
    string(FIND "${page}" "${text}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${PAGE} does not name ${text}")
    endif()
endforeach()
