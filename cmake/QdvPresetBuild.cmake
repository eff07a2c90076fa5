# Builds of these sources with another of their presets, as external
# projects of this build: the release set and the tests both make them.
#
# qdv_published_presets(<var>): the configure presets that inherit "published".
# qdv_preset_toolchain(<preset> <var>): the toolchain file <preset> names or
#     inherits, or "".
# qdv_preset_target(<preset> <var>): the QDV_TARGET that <preset> sets, or "".
# qdv_add_preset_build(<target> PRESET <preset> BINARY_DIR <dir>
#                      [CONFIGURE_ARGS <arg>...] [INSTALL_COMMAND <command>...]
#                      [BYPRODUCTS <file>...])
#     configures and builds <preset> in <dir> on every build of <target>, with
#     the publisher's settings of this build (in a -C script: a command line
#     would split them at a ;) and its source date, and configures it again
#     when the presets change.
include_guard(GLOBAL)
include(ExternalProject)
include(QdvPublisher)
include(QdvSourceDate)

file(READ "${PROJECT_SOURCE_DIR}/CMakePresets.json" qdv_presets_json)

function(qdv_published_presets var)
    string(JSON count LENGTH "${qdv_presets_json}" configurePresets)
    math(EXPR last "${count} - 1")
    set(published)
    foreach(index RANGE ${last})
        string(JSON preset GET "${qdv_presets_json}" configurePresets ${index})
        string(JSON inherits ERROR_VARIABLE none GET "${preset}" inherits)
        if(inherits STREQUAL "published" OR inherits MATCHES "\"published\"")
            string(JSON name GET "${preset}" name)
            list(APPEND published ${name})
        endif()
    endforeach()
    set(${var} "${published}" PARENT_SCOPE)
endfunction()

# The configure preset named <preset>, as its JSON object, or "".
function(qdv_preset_object preset var)
    string(JSON count LENGTH "${qdv_presets_json}" configurePresets)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON object GET "${qdv_presets_json}" configurePresets ${index})
        string(JSON name GET "${object}" name)
        if(name STREQUAL preset)
            set(${var} "${object}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${var} "" PARENT_SCOPE)
endfunction()

function(qdv_preset_toolchain preset var)
    qdv_preset_object(${preset} object)
    set(toolchain "")
    if(NOT object STREQUAL "")
        string(JSON toolchain ERROR_VARIABLE absent GET "${object}" toolchainFile)
        if(absent)
            set(toolchain "")
            # The first preset it inherits from that names one, as CMake takes it.
            string(JSON type ERROR_VARIABLE none TYPE "${object}" inherits)
            set(parents)
            if(type STREQUAL "STRING")
                string(JSON parents GET "${object}" inherits)
            elseif(type STREQUAL "ARRAY")
                string(JSON length LENGTH "${object}" inherits)
                math(EXPR last_parent "${length} - 1")
                foreach(item RANGE ${last_parent})
                    string(JSON parent GET "${object}" inherits ${item})
                    list(APPEND parents ${parent})
                endforeach()
            endif()
            foreach(parent IN LISTS parents)
                qdv_preset_toolchain(${parent} toolchain)
                if(toolchain)
                    break()
                endif()
            endforeach()
        endif()
    endif()
    string(REPLACE "\${sourceDir}" "${PROJECT_SOURCE_DIR}" toolchain "${toolchain}")
    set(${var} "${toolchain}" PARENT_SCOPE)
endfunction()

function(qdv_preset_target preset var)
    qdv_preset_object(${preset} object)
    set(target "")
    if(NOT object STREQUAL "")
        string(JSON target ERROR_VARIABLE absent GET "${object}" cacheVariables QDV_TARGET)
        if(absent)
            set(target "")
        endif()
    endif()
    set(${var} "${target}" PARENT_SCOPE)
endfunction()

function(qdv_add_preset_build target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRESET;BINARY_DIR"
                          "CONFIGURE_ARGS;INSTALL_COMMAND;BYPRODUCTS")
    if(NOT arg_INSTALL_COMMAND)
        set(arg_INSTALL_COMMAND "${CMAKE_COMMAND}" -E true) # not ExternalProject's install step
    endif()
    # One run at a time in the tree, should two runs share this build folder.
    set(exclusive "${CMAKE_COMMAND}" "-DFOLDER=${arg_BINARY_DIR}" -P
                  "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/scripts/QdvExclusive.cmake")
    # This build's source date, not whatever SOURCE_DATE_EPOCH the build step
    # is started with: its packages are dated as this build's documents.
    set(dated "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${QDV_SOURCE_DATE_EPOCH}")
    ExternalProject_Add(
        ${target}
        SOURCE_DIR "${PROJECT_SOURCE_DIR}"
        BINARY_DIR "${arg_BINARY_DIR}"
        CONFIGURE_COMMAND ${exclusive} ${dated} "${CMAKE_COMMAND}" --preset ${arg_PRESET}
                          -S <SOURCE_DIR> -B <BINARY_DIR> ${arg_CONFIGURE_ARGS}
                          -C "${QDV_PUBLISHER_CACHE}"
        BUILD_COMMAND ${exclusive} "${CMAKE_COMMAND}" --build <BINARY_DIR>
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${arg_BYPRODUCTS}
        INSTALL_COMMAND ${arg_INSTALL_COMMAND})
    # The preset's settings reach an existing build only when it is configured again.
    ExternalProject_Add_StepDependencies(${target} configure
                                         "${PROJECT_SOURCE_DIR}/CMakePresets.json"
                                         "${QDV_PUBLISHER_CACHE}")
endfunction()
