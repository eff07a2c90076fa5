# The toolchain of the target preset: the file of this folder that the entry
# QDV_TARGET of cmake/targets.json names in its "toolchain".
include("${CMAKE_CURRENT_LIST_DIR}/../QdvTargets.cmake")
if(NOT QDV_TARGET)
    qdv_target_names(names)
    list(JOIN names ", " names)
    message(FATAL_ERROR "The target preset builds the entry of cmake/targets.json that "
                        "-DQDV_TARGET=<name> names, one of: ${names}")
endif()
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QDV_TARGET)
qdv_target_facts(${QDV_TARGET} PREFIX qdv_entry_)
if(NOT EXISTS "${CMAKE_CURRENT_LIST_DIR}/${qdv_entry_TOOLCHAIN}.cmake")
    message(FATAL_ERROR "The entry '${QDV_TARGET}' of cmake/targets.json names the toolchain "
                        "'${qdv_entry_TOOLCHAIN}', which is no file of cmake/toolchains/")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/${qdv_entry_TOOLCHAIN}.cmake")
