# A value that CMake writes into CMake or JSON, which it reads back itself,
# is quoted for that language, so that it reads back as the same characters
# and never as code (the publisher's values, and every format's quoting of
# them, are packaging/settings.py's):
#
# qdv_quote_cmake(<var> <value>): a CMake quoted argument, "..." included,
#     that reads back the same also where no policy is set (cpack, cmake -C),
#     where @NAME@ would otherwise be replaced by a variable.
# qdv_quote_json(<var> <value>): a JSON string, "..." included.
# qdv_write_if_changed(<file> <content>): writes the content as it is (no
#     configure_file substitutions in it), only if the file differs, so that
#     what depends on it is not made again.
#
# Also read by scripts run with cmake -P.
include_guard(GLOBAL)

# Not a bracket argument, which reads back a CR LF as LF.
function(qdv_quote_cmake var value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(REPLACE "@" "\\@" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()

# string(JSON SET) takes a value that is JSON already: CMake has no way to
# make one of a string.
function(qdv_quote_json var value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    # Every other control character as \u00XX.
    foreach(code RANGE 1 31)
        string(ASCII ${code} char)
        string(FIND "${value}" "${char}" found)
        if(found GREATER_EQUAL 0)
            math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${hex}" 2 -1 hex)
            string(LENGTH "${hex}" length)
            if(length EQUAL 1)
                set(hex "0${hex}")
            endif()
            string(REPLACE "${char}" "\\u00${hex}" value "${value}")
        endif()
    endforeach()
    set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(qdv_write_if_changed file content)
    if(EXISTS "${file}")
        file(READ "${file}" old)
        if(old STREQUAL content)
            return()
        endif()
    endif()
    file(WRITE "${file}" "${content}")
endfunction()
