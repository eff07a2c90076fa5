# Builds of these sources for one entry of cmake/targets.json, as external
# projects of this build: the release set and the tests both make them.
#
# qdv_add_preset_build(<target> ENTRY <name> BINARY_DIR <dir>
#                      [CONFIGURE_ARGS <arg>...] [INSTALL_COMMAND <command>...]
#                      [BYPRODUCTS <file>...])
#     configures the target preset for the entry <name> in <dir> and builds it
#     on every build of <target>, with the publisher's settings of this build
#     (in a -C script: a command line would split them at a ;) and its source
#     date, and configures it again when the presets or the table change.
include_guard(GLOBAL)
include(ExternalProject)
include(QdvPublisher)
include(QdvSourceDate)

function(qdv_add_preset_build target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENTRY;BINARY_DIR"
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
        CONFIGURE_COMMAND ${exclusive} ${dated} "${CMAKE_COMMAND}" --preset target
                          -S <SOURCE_DIR> -B <BINARY_DIR> -DQDV_TARGET=${arg_ENTRY}
                          ${arg_CONFIGURE_ARGS} -C "${QDV_PUBLISHER_CACHE}"
        BUILD_COMMAND ${exclusive} "${CMAKE_COMMAND}" --build <BINARY_DIR>
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${arg_BYPRODUCTS}
        INSTALL_COMMAND ${arg_INSTALL_COMMAND})
    # The preset's settings and the entry reach an existing build only when it
    # is configured again.
    ExternalProject_Add_StepDependencies(
        ${target} configure "${PROJECT_SOURCE_DIR}/CMakePresets.json"
        "${PROJECT_SOURCE_DIR}/cmake/targets.json" "${QDV_PUBLISHER_CACHE}")
endfunction()
