# cmake -DTREE=<dir> -DVERSION=<v> -DMANIFEST=<qdv-build.json> -DOUTPUT=<file.msi>
#       -DWORK_DIR=<dir> -DSOURCE_DATE_EPOCH=<seconds> -DPYTHON=... -DWIXL=... -DMSIBUILD=...
#       -DMSIINFO=... -DFAKETIME=... [-DOSSLSIGNCODE=... -DCERTIFICATE=... -DKEY=...]
#       -P QdvMsi.cmake
#
# Makes the Windows Installer package of the files in TREE (the zip's tree)
# from the documents that packaging/windows/msi.py writes: wixl builds it,
# msibuild adds the tables wixl cannot write, the properties of the publisher
# that the build's MANIFEST names and the summary information, and
# osslsigncode signs it when CERTIFICATE and KEY are given. wixl and msibuild date the package by the clock, which
# faketime sets to SOURCE_DATE_EPOCH, so the same inputs give the same bytes.
cmake_minimum_required(VERSION 3.25)
foreach(input TREE VERSION MANIFEST OUTPUT WORK_DIR SOURCE_DATE_EPOCH PYTHON WIXL MSIBUILD
              MSIINFO FAKETIME)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
        message(FATAL_ERROR "QdvMsi.cmake needs -D${input}=...")
    endif()
endforeach()
if(NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${SOURCE_DATE_EPOCH}'")
endif()
set(writer "${CMAKE_CURRENT_LIST_DIR}/../../packaging/windows/msi.py")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(msi "${WORK_DIR}/qdv.msi")

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
endfunction()

execute_process(COMMAND "${PYTHON}" -B "${writer}" source --version "${VERSION}" --tree "${TREE}"
                        --manifest "${MANIFEST}" --date "${SOURCE_DATE_EPOCH}"
                        --work-dir "${WORK_DIR}"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "msi.py could not write the WiX source (${result}):\n${error}")
endif()

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S" UTC)
# A date without "@" stops the clock there, so no tick tells two runs apart.
set(fixed_clock "${CMAKE_COMMAND}" -E env TZ=UTC "${FAKETIME}" -f "${date}")
# The source names its files relative to the copy msi.py made.
run(wixl ${fixed_clock} "${WIXL}" --arch x64 --output "${msi}" "${WORK_DIR}/qdv.wxs"
    WORKING_DIRECTORY "${WORK_DIR}/files")
# The Environment table needs its two actions, which wixl leaves out
# without it, at the places WiX puts them.
run("msibuild (tables)" ${fixed_clock} "${MSIBUILD}" "${msi}" -i "${WORK_DIR}/_ForceCodepage.idt"
    -i "${WORK_DIR}/Environment.idt"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)")
execute_process(COMMAND "${MSIINFO}" export "${msi}" Property
                OUTPUT_FILE "${WORK_DIR}/Property.idt" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "msiinfo could not export the Property table (${result})")
endif()
run(msi.py "${PYTHON}" -B "${writer}" properties --table "${WORK_DIR}/Property.idt"
    --manifest "${MANIFEST}")
run("msibuild (properties)" ${fixed_clock} "${MSIBUILD}" "${msi}" -i "${WORK_DIR}/Property.idt")
# Of the tables as they are now complete: another package gets another code.
execute_process(COMMAND "${PYTHON}" -B "${writer}" package-code --version "${VERSION}"
                        --tree "${TREE}" --msi "${msi}" --msiinfo "${MSIINFO}"
                RESULT_VARIABLE result OUTPUT_VARIABLE package_code ERROR_VARIABLE error
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "msi.py could not make the PackageCode (${result}):\n${error}")
endif()
file(READ "${MANIFEST}" manifest)
string(JSON vendor GET "${manifest}" publisher QDV_VENDOR)
# Not through run(): the template's ";" would split it.
execute_process(COMMAND ${fixed_clock} "${MSIBUILD}" "${msi}"
                        -s "qdv ${VERSION}" "${vendor}" "x64;1033" "${package_code}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild (summary) failed (${result}):\n${output}")
endif()

if(DEFINED KEY AND NOT KEY STREQUAL "")
    run(osslsigncode "${OSSLSIGNCODE}" sign -certs "${CERTIFICATE}" -key "${KEY}" -h sha256
        -time "${SOURCE_DATE_EPOCH}" -in "${msi}" -out "${msi}.signed")
    file(RENAME "${msi}.signed" "${msi}")
endif()
file(COPY_FILE "${msi}" "${OUTPUT}")
file(REMOVE_RECURSE "${WORK_DIR}")
