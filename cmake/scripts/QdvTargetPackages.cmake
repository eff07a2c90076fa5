# cmake -DLIST=packages|architectures -P QdvTargetPackages.cmake
#
# Prints, one a line, what every published target of cmake/targets.json needs
# here: the Debian packages that build and run it, or the foreign Debian
# architectures those packages come from, for .ci/run to install.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvTargets.cmake")
qdv_target_names(names)
set(packages)
foreach(name IN LISTS names)
    qdv_target_facts(${name})
    list(APPEND packages ${QDV_TARGET_PACKAGES} ${QDV_TARGET_EMULATOR_PACKAGE})
endforeach()
list(REMOVE_DUPLICATES packages)
if(LIST STREQUAL "packages")
    set(lines ${packages})
elseif(LIST STREQUAL "architectures")
    string(REGEX MATCHALL ":[a-z0-9]+" lines "${packages}")
    list(TRANSFORM lines REPLACE "^:" "")
    list(REMOVE_DUPLICATES lines)
else()
    message(FATAL_ERROR "LIST must be packages or architectures, not '${LIST}'")
endif()
list(JOIN lines "\n" lines)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${lines}")
