# A value written into another language is quoted for that language, so that
# it reads back as the same characters and never as code:
#
# qdv_quote_cmake(<var> <value>): a CMake quoted argument, "..." included.
# qdv_quote_rpm(<var> <value> [DEFINE]): text for the file rpmbuild reads,
#     where % starts a macro; DEFINE for the body of a %define, where \ escapes too.
# qdv_quote_roff(<var> <value>): text for a man page line or macro argument.
# qdv_quote_json(<var> <value>): a JSON string, "..." included.
# qdv_write_if_changed(<file> <content>): writes the content as it is (no
#     configure_file substitutions in it), only if the file differs, so that
#     what depends on it is not made again.
#
# Also read by scripts run with cmake -P.
include_guard(GLOBAL)

function(qdv_quote_cmake var value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(qdv_quote_rpm var value)
    if(ARGV2 STREQUAL "DEFINE")
        string(REPLACE "\\" "\\\\" value "${value}")
    endif()
    string(REPLACE "%" "%%" value "${value}")
    set(${var} "${value}" PARENT_SCOPE)
endfunction()

# Backslashes are roff's escapes, a leading . or ' makes a request, - is a
# hyphen unless escaped, and " ends a macro argument. Other than ASCII is
# written as \[uXXXX], which every groff reads, with or without preconv.
function(qdv_quote_roff var value)
    string(REPLACE "\\" "\\e" value "${value}")
    string(REPLACE "-" "\\-" value "${value}")
    string(REPLACE "\"" "\\(dq" value "${value}")
    if(value MATCHES "^[.']")
        set(value "\\&${value}")
    endif()
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" length)
    set(quoted "")
    set(index 0)
    while(index LESS length)
        string(SUBSTRING "${hex}" ${index} 2 byte)
        math(EXPR code "0x${byte}")
        math(EXPR index "${index} + 2")
        if(code LESS 128)
            string(ASCII ${code} char)
            string(APPEND quoted "${char}")
            continue()
        elseif(code GREATER_EQUAL 240)
            set(following 3)
            math(EXPR point "${code} & 7")
        elseif(code GREATER_EQUAL 224)
            set(following 2)
            math(EXPR point "${code} & 15")
        elseif(code GREATER_EQUAL 192)
            set(following 1)
            math(EXPR point "${code} & 31")
        else()
            message(FATAL_ERROR "Not UTF-8: ${value}")
        endif()
        foreach(unused RANGE 1 ${following})
            string(SUBSTRING "${hex}" ${index} 2 byte)
            math(EXPR index "${index} + 2")
            math(EXPR point "(${point} << 6) | (0x${byte} & 63)")
        endforeach()
        math(EXPR point "${point}" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${point}" 2 -1 point)
        string(TOUPPER "${point}" point)
        string(LENGTH "${point}" digits)
        while(digits LESS 4)
            string(PREPEND point 0)
            math(EXPR digits "${digits} + 1")
        endwhile()
        string(APPEND quoted "\\[u${point}]")
    endwhile()
    set(${var} "${quoted}" PARENT_SCOPE)
endfunction()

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
