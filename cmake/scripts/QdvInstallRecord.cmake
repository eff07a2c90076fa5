# The install record of a build tree, install_record.txt: what every
# `cmake --install` of that tree has made since it was last undone, for
# QdvUninstall.cmake. One entry a line, paths with DESTDIR:
#
#   file <SHA-256> <path>    a file as the install wrote it
#   directory <path>         a folder the install made (none that was there)
#
# Each path is recorded as the install reached it, with every symlink among
# its folders resolved: the undo removes it only where it still leads there
# without a symlink (qdv_resolved_path), so that a folder made a symlink since
# does not lead it elsewhere.
#
# An install adds its entries to the record rather than replacing it, so that
# one undo removes every install of the tree; a file installed again keeps
# only its latest content.
include_guard(GLOBAL)

# qdv_resolved_path(<var> <path>): <path> with its folders' symlinks resolved
# (the last part kept as it is, symlink or not).
function(qdv_resolved_path var path)
    get_filename_component(folder "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    file(REAL_PATH "${folder}" folder)
    if(folder STREQUAL "/")
        set(folder "")
    endif()
    set(${var} "${folder}/${name}" PARENT_SCOPE)
endfunction()

# qdv_add_to_install_record(<record> FILES <path>... DIRECTORIES <path>...)
function(qdv_add_to_install_record record)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;DIRECTORIES")
    qdv_read_install_record("${record}" files hashes directories)
    list(TRANSFORM arg_DIRECTORIES REPLACE "/+$" "")
    set(resolved)
    foreach(directory IN LISTS arg_DIRECTORIES)
        qdv_resolved_path(directory "${directory}")
        list(APPEND resolved "${directory}")
    endforeach()
    set(arg_DIRECTORIES "${resolved}")
    foreach(file IN LISTS arg_FILES)
        if(file MATCHES "\n")
            message(FATAL_ERROR "cannot record ${file}: its name holds a line end")
        endif()
        qdv_resolved_path(file "${file}")
        list(FIND files "${file}" known)
        if(known GREATER_EQUAL 0)
            list(REMOVE_AT files ${known})
            list(REMOVE_AT hashes ${known})
        endif()
        file(SHA256 "${file}" hash)
        list(APPEND files "${file}")
        list(APPEND hashes ${hash})
    endforeach()
    list(APPEND directories ${arg_DIRECTORIES})
    list(REMOVE_DUPLICATES directories)
    set(text "")
    foreach(file hash IN ZIP_LISTS files hashes)
        string(APPEND text "file ${hash} ${file}\n")
    endforeach()
    foreach(directory IN LISTS directories)
        string(APPEND text "directory ${directory}\n")
    endforeach()
    file(WRITE "${record}.new" "${text}")
    file(RENAME "${record}.new" "${record}")
endfunction()

# qdv_read_install_record(<record> <files var> <hashes var> <directories var>)
# sets the three lists from <record>, empty when there is none.
function(qdv_read_install_record record files_var hashes_var directories_var)
    set(files)
    set(hashes)
    set(directories)
    if(EXISTS "${record}")
        file(STRINGS "${record}" entries ENCODING UTF-8)
        foreach(entry IN LISTS entries)
            if(entry MATCHES "^file ([0-9a-f]+) (.+)$")
                list(APPEND hashes ${CMAKE_MATCH_1})
                list(APPEND files "${CMAKE_MATCH_2}")
            elseif(entry MATCHES "^directory (.+)$")
                list(APPEND directories "${CMAKE_MATCH_1}")
            else()
                message(FATAL_ERROR "${record}: not an entry of an install record: '${entry}'")
            endif()
        endforeach()
    endif()
    set(${files_var} "${files}" PARENT_SCOPE)
    set(${hashes_var} "${hashes}" PARENT_SCOPE)
    set(${directories_var} "${directories}" PARENT_SCOPE)
endfunction()
