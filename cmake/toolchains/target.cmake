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
qdv_target_toolchain(${QDV_TARGET} qdv_entry_toolchain)
include("${qdv_entry_toolchain}")
