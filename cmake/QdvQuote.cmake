# A value written into another language is quoted for that language, so that
# it reads back as the same characters and never as code:
#
# qdv_quote_cmake(<var> <value>): a CMake quoted argument, "..." included,
#     that reads back the same also where no policy is set (cpack, cmake -C),
#     where @NAME@ would otherwise be replaced by a variable.
# qdv_quote_rpm(<var> <value>): text for a tag or the changelog of the file
#     rpmbuild reads, where % starts a macro.
# qdv_quote_roff(<var> <value>): text for a man page line or macro argument.
# qdv_quote_json(<var> <value>): a JSON string, "..." included.
# qdv_check_text(<setting> <value> <most characters>): stops the configure,
#     naming the setting and the first character that is not allowed, unless
#     the value is text that every format here can carry on one line.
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
    string(REPLACE "@" "\\@" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${var} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(qdv_quote_rpm var value)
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
    qdv_utf8_characters(characters "${value}")
    set(quoted "")
    foreach(character IN LISTS characters)
        string(REPLACE ":" ";" character "${character}")
        list(GET character 1 point)
        if(point LESS 0)
            message(FATAL_ERROR "Not UTF-8: ${value}")
        elseif(point LESS 128)
            string(ASCII ${point} char)
            string(APPEND quoted "${char}")
        else()
            qdv_code_point_digits(digits ${point})
            string(APPEND quoted "\\[u${digits}]")
        endif()
    endforeach()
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

# Valid UTF-8 (no overlong form, surrogate or point above U+10FFFF), without a
# C0 or C1 control or DEL, which would end or rewrite a line or field of a
# format, nor U+2028, U+2029 (line ends to some readers) or U+FEFF (a byte
# order mark that some readers drop).
function(qdv_check_text setting value most)
    qdv_utf8_characters(characters "${value}")
    foreach(character IN LISTS characters)
        string(REPLACE ":" ";" character "${character}")
        list(GET character 0 offset)
        list(GET character 1 point)
        if(point LESS 0)
            list(GET character 2 sequence)
            string(REGEX REPLACE "(..)" "\\1 " sequence "${sequence}")
            string(STRIP "${sequence}" sequence)
            string(TOUPPER "${sequence}" sequence)
            message(FATAL_ERROR "${setting} must be UTF-8 text: the bytes ${sequence} at byte "
                                "${offset} are not UTF-8")
        endif()
        if(point LESS 32 OR (point GREATER_EQUAL 127 AND point LESS 160)
           OR point EQUAL 8232 OR point EQUAL 8233 OR point EQUAL 65279)
            qdv_code_point_digits(code ${point})
            message(FATAL_ERROR "${setting} must be text without control characters, line or "
                                "paragraph separators or byte order marks: U+${code} at byte "
                                "${offset} is one")
        endif()
    endforeach()
    list(LENGTH characters count)
    if(count GREATER most)
        message(FATAL_ERROR "${setting} must be at most ${most} characters long, not ${count}")
    endif()
endfunction()

# qdv_utf8_characters(<var> <value>): in <var>, one item <byte offset>:<code
# point>:<its bytes in hex> for each character of the value, up to and ending
# with an item of code point -1 where it is not valid UTF-8 (an overlong form,
# a surrogate, a point above U+10FFFF), whose bytes are those read so far.
function(qdv_utf8_characters var value)
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" length)
    set(characters)
    set(index 0)
    while(index LESS length)
        math(EXPR offset "${index} / 2")
        string(SUBSTRING "${hex}" ${index} 2 byte)
        math(EXPR point "0x${byte}")
        math(EXPR index "${index} + 2")
        set(following 0)
        if(point GREATER_EQUAL 245 OR (point GREATER_EQUAL 128 AND point LESS 194))
            set(point -1)
        elseif(point GREATER_EQUAL 240)
            set(following 3)
            set(least 65536)
            math(EXPR point "${point} & 7")
        elseif(point GREATER_EQUAL 224)
            set(following 2)
            set(least 2048)
            math(EXPR point "${point} & 15")
        elseif(point GREATER_EQUAL 192)
            set(following 1)
            set(least 128)
            math(EXPR point "${point} & 31")
        endif()
        set(sequence "${byte}")
        while(following GREATER 0 AND point GREATER_EQUAL 0)
            math(EXPR following "${following} - 1")
            string(SUBSTRING "${hex}" ${index} 2 byte)
            if(byte STREQUAL "" OR NOT byte MATCHES "^[89ab]")
                set(point -1)
                break()
            endif()
            string(APPEND sequence "${byte}")
            math(EXPR index "${index} + 2")
            math(EXPR point "(${point} << 6) | (0x${byte} & 63)")
        endwhile()
        if(NOT sequence MATCHES "^[0-7]" AND point GREATER_EQUAL 0
           AND (point LESS least OR point GREATER 1114111 OR (point GREATER_EQUAL 55296
                                                                AND point LESS 57344)))
            set(point -1)
        endif()
        list(APPEND characters "${offset}:${point}:${sequence}")
        if(point LESS 0)
            break()
        endif()
    endwhile()
    set(${var} "${characters}" PARENT_SCOPE)
endfunction()

# qdv_code_point_digits(<var> <code point>): its hexadecimal digits, upper
# case and at least four, as U+XXXX and \[uXXXX] write them.
function(qdv_code_point_digits var point)
    math(EXPR digits "${point}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${digits}" 2 -1 digits)
    string(TOUPPER "${digits}" digits)
    string(LENGTH "${digits}" count)
    while(count LESS 4)
        string(PREPEND digits 0)
        math(EXPR count "${count} + 1")
    endwhile()
    set(${var} "${digits}" PARENT_SCOPE)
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
