# cmake -DMODULES=<cmake folder> -P check_missing_packages.cmake
#
# A skip names the packages that are missing, each once, and only those; and
# with nothing missing there is no reason, so no skip.
cmake_minimum_required(VERSION 3.25)
list(APPEND CMAKE_MODULE_PATH "${MODULES}")
include(QdvChecks)

set(faults)
# (found variables, what the reason must be), one row a case.
set(case_names all_found one_missing one_package_twice two_packages)
set(all_found_found WIXL MSIBUILD MSIINFO FAKETIME)
set(all_found_reason "")
set(one_missing_found WIXL MSIBUILD MSIINFO)
set(one_missing_reason "testing the .msi needs the Debian package faketime")
set(one_package_twice_found WIXL FAKETIME)
set(one_package_twice_reason "testing the .msi needs the Debian package msitools")
set(two_packages_found MSIINFO MSIBUILD)
set(two_packages_reason "testing the .msi needs the Debian packages wixl faketime")
foreach(case IN LISTS case_names)
    foreach(tool IN ITEMS WIXL MSIBUILD MSIINFO FAKETIME)
        set(TOOL_${tool} "TOOL_${tool}-NOTFOUND")
        if(tool IN_LIST ${case}_found)
            set(TOOL_${tool} "/usr/bin/${tool}")
        endif()
    endforeach()
    qdv_missing_packages(reason "testing the .msi" TOOL_WIXL=wixl TOOL_MSIBUILD=msitools
                         TOOL_MSIINFO=msitools TOOL_FAKETIME=faketime)
    if(NOT reason STREQUAL "${${case}_reason}")
        list(APPEND faults "${case}: '${reason}', not '${${case}_reason}'")
    endif()
endforeach()
if(faults)
    list(JOIN faults "\n  " faults)
    message(FATAL_ERROR "qdv_missing_packages says otherwise than it must:\n  ${faults}")
endif()
list(LENGTH case_names count)
message(STATUS "qdv_missing_packages names exactly the missing packages in ${count} cases")
