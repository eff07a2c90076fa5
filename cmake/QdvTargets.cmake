# Reads cmake/targets.json, the table of published targets, for the toolchain
# files, the build and the tests.
#
# qdv_target_names(<var>): the names of the table's entries, in its order.
# qdv_target_facts(<name> [PREFIX <prefix>]): sets <prefix><FIELD> (by default
#     QDV_TARGET_<FIELD>) in the caller's scope for each field of the entry
#     <name>, the field upper-cased; a list field becomes a CMake list.
# qdv_linux_target(<processor> <var>): the name of the Linux entry for
#     <processor>, as uname -m names it, or "" where the table has none.
# qdv_target_toolchain(<name> <var>): the toolchain file that the entry
#     <name> names in its "toolchain"; fails where there is none.
#
# No include guard: toolchain files include this in a function's scope too
# (qdv_query_toolchain), where the table read would not outlive the call.

file(READ "${CMAKE_CURRENT_LIST_DIR}/targets.json" qdv_targets_json)
set(qdv_toolchains_dir "${CMAKE_CURRENT_LIST_DIR}/toolchains")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       "${CMAKE_CURRENT_LIST_DIR}/targets.json")

function(qdv_target_names var)
    string(JSON count LENGTH "${qdv_targets_json}" targets)
    math(EXPR last "${count} - 1")
    set(names)
    foreach(index RANGE ${last})
        string(JSON name GET "${qdv_targets_json}" targets ${index} name)
        list(APPEND names "${name}")
    endforeach()
    set(${var} "${names}" PARENT_SCOPE)
endfunction()

function(qdv_target_facts name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "")
    if(NOT DEFINED arg_PREFIX)
        set(arg_PREFIX QDV_TARGET_)
    endif()
    string(JSON count LENGTH "${qdv_targets_json}" targets)
    math(EXPR last "${count} - 1")
    set(entry)
    foreach(index RANGE ${last})
        string(JSON entry_name GET "${qdv_targets_json}" targets ${index} name)
        if(entry_name STREQUAL name)
            string(JSON entry GET "${qdv_targets_json}" targets ${index})
            break()
        endif()
    endforeach()
    if(NOT entry)
        message(FATAL_ERROR "cmake/targets.json has no target named '${name}'")
    endif()
    string(JSON fields LENGTH "${entry}")
    math(EXPR last "${fields} - 1")
    foreach(index RANGE ${last})
        string(JSON field MEMBER "${entry}" ${index})
        string(JSON type TYPE "${entry}" ${field})
        if(type STREQUAL "ARRAY")
            set(value)
            string(JSON items LENGTH "${entry}" ${field})
            if(items GREATER 0)
                math(EXPR last_item "${items} - 1")
                foreach(item RANGE ${last_item})
                    string(JSON element GET "${entry}" ${field} ${item})
                    list(APPEND value "${element}")
                endforeach()
            endif()
        else()
            string(JSON value GET "${entry}" ${field})
        endif()
        string(TOUPPER "${field}" field)
        set(${arg_PREFIX}${field} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()

function(qdv_linux_target processor var)
    qdv_target_names(names)
    foreach(name IN LISTS names)
        qdv_target_facts(${name} PREFIX entry_)
        if(entry_SYSTEM STREQUAL "Linux" AND entry_PROCESSOR STREQUAL processor)
            set(${var} "${name}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${var} "" PARENT_SCOPE)
endfunction()

function(qdv_target_toolchain name var)
    qdv_target_facts(${name} PREFIX entry_)
    set(file "${qdv_toolchains_dir}/${entry_TOOLCHAIN}.cmake")
    if(entry_TOOLCHAIN STREQUAL "" OR NOT EXISTS "${file}")
        message(FATAL_ERROR "The entry '${name}' of cmake/targets.json names the toolchain "
                            "'${entry_TOOLCHAIN}', which is no file of cmake/toolchains/")
    endif()
    set(${var} "${file}" PARENT_SCOPE)
endfunction()
