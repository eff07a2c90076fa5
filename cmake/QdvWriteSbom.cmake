# cmake -DPACKAGE=<package file> -DPROGRAM=<file> -DPROGRAM_NAME=<path in the package>
#       -DVERSION=<qdv's version> -DSOURCE_DATE_EPOCH=<seconds> -DVENDOR=<name> -DHOMEPAGE=<url>
#       -DRUNTIME=<library>=<file>;... [-DOUTPUT=<file>] -P QdvWriteSbom.cmake
#
# Writes the CycloneDX 1.6 SBOM of one package, to OUTPUT or else beside it as
# <package>.cdx.json: the package, the program in it (PROGRAM, found in the
# package at PROGRAM_NAME), qdv's own code and each library that the static
# link put into the program. RUNTIME names those libraries (musl, libgcc,
# mingw-w64), each with a file of it that the link used; the Debian package
# that owns the file gives the exact version. Everything in it follows from
# the inputs, so the same package gives the same SBOM.
cmake_minimum_required(VERSION 3.25)

foreach(input PACKAGE PROGRAM PROGRAM_NAME VERSION SOURCE_DATE_EPOCH VENDOR HOMEPAGE RUNTIME)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
        message(FATAL_ERROR "QdvWriteSbom.cmake needs -D${input}=...")
    endif()
endforeach()
if(NOT DEFINED OUTPUT)
    set(OUTPUT "${PACKAGE}.cdx.json")
endif()

# The SPDX expression of each library, as its notice in packaging/runtime says.
set(licence_musl "MIT")
set(licence_libgcc "GPL-3.0-or-later WITH GCC-exception-3.1")
set(licence_mingw-w64 "ZPL-2.1")
set(licence_glibc "LGPL-2.1-or-later")

# A JSON string holding <value>.
function(json_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# A package URL's version or qualifier value: '+' and the like percent-encoded.
function(purl_encode out value)
    foreach(char "%" "+" "?" "#" "@" "&" "=" "/" ":" " ")
        string(HEX "${char}" hex)
        string(TOUPPER "%${hex}" hex)
        string(REPLACE "${char}" "${hex}" value "${value}")
    endforeach()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Appends <element> to the array in <list var>.
function(json_append list_var element)
    string(JSON length LENGTH "${${list_var}}")
    string(JSON list SET "${${list_var}}" ${length} "${element}")
    set(${list_var} "${list}" PARENT_SCOPE)
endfunction()

# The "hashes" array of <file>: SHA-256 and SHA-512.
function(json_hashes out file)
    set(hashes "[]")
    foreach(algorithm SHA256 SHA512)
        file(${algorithm} "${file}" digest)
        string(REGEX REPLACE "^SHA" "SHA-" name "${algorithm}")
        json_append(hashes "{\"alg\": \"${name}\", \"content\": \"${digest}\"}")
    endforeach()
    set(${out} "${hashes}" PARENT_SCOPE)
endfunction()

# A component of <type> with these fields; <supplier> is a JSON object.
function(json_component out type ref name version description supplier purl)
    set(component "{}")
    foreach(field type bom-ref name version description purl)
        string(REPLACE "bom-ref" "ref" variable "${field}")
        json_string(value "${${variable}}")
        string(JSON component SET "${component}" "${field}" "${value}")
    endforeach()
    string(JSON component SET "${component}" supplier "${supplier}")
    set(${out} "${component}" PARENT_SCOPE)
endfunction()

# The package: its kind and its version follow from the file's name.
get_filename_component(package_file_name "${PACKAGE}" NAME)
purl_encode(version_purl "${VERSION}")
if(package_file_name MATCHES "^qdv_([^_]+)_([a-z0-9]+)\\.deb$")
    set(package_version "${CMAKE_MATCH_1}")
    set(package_purl "pkg:deb/qdv@${version_purl}?arch=${CMAKE_MATCH_2}")
elseif(package_file_name MATCHES "^qdv-([^-]+)-([0-9]+)\\.([a-z0-9_]+)\\.rpm$")
    set(package_version "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
    purl_encode(package_purl_version "${package_version}")
    set(package_purl "pkg:rpm/qdv@${package_purl_version}?arch=${CMAKE_MATCH_3}")
elseif(package_file_name MATCHES "^qdv-([^-]+)-.+\\.(tar\\.gz|zip)$")
    set(package_version "${CMAKE_MATCH_1}")
    purl_encode(file_name_purl "${package_file_name}")
    set(package_purl "pkg:generic/qdv@${version_purl}?file_name=${file_name_purl}")
else()
    message(FATAL_ERROR "Not the name of a qdv package: ${package_file_name}")
endif()
if(NOT package_version MATCHES "^${VERSION}(-|$)")
    message(FATAL_ERROR "${package_file_name} is not of version ${VERSION}")
endif()

json_string(vendor_json "${VENDOR}")
json_string(homepage_json "${HOMEPAGE}")
set(organisation "{\"name\": ${vendor_json}, \"url\": [${homepage_json}]}")
json_hashes(package_hashes "${PACKAGE}")
json_component(package application package qdv "${package_version}"
               "The package ${package_file_name}" "${organisation}" "${package_purl}")
string(JSON package SET "${package}" hashes "${package_hashes}")

json_string(program_name_json "${PROGRAM_NAME}")
json_hashes(program_hashes "${PROGRAM}")
set(program "{\"type\": \"file\", \"bom-ref\": \"program\", \"name\": ${program_name_json}}")
string(JSON program SET "${program}" hashes "${program_hashes}")

json_component(qdv application qdv qdv "${VERSION}" "qdv's own code" "${organisation}"
               "pkg:generic/qdv@${version_purl}")
string(JSON qdv SET "${qdv}" licenses "[{\"license\": {\"id\": \"MIT\"}}]")
string(JSON qdv SET "${qdv}" externalReferences "[{\"type\": \"website\", \"url\": ${homepage_json}}]")

set(components "[${program}, ${qdv}]")
set(program_parts "[\"qdv\"]")
set(leaves "[{\"ref\": \"qdv\", \"dependsOn\": []}]")
set(debian "{\"name\": \"Debian\", \"url\": [\"https://www.debian.org/\"]}")
foreach(entry IN LISTS RUNTIME)
    if(NOT entry MATCHES "^([^=]+)=(.+)$")
        message(FATAL_ERROR "RUNTIME wants <library>=<file>, not ${entry}")
    endif()
    set(library "${CMAKE_MATCH_1}")
    file(REAL_PATH "${CMAKE_MATCH_2}" library_file)
    if(NOT DEFINED licence_${library})
        message(FATAL_ERROR "No licence known for the runtime library ${library}")
    endif()
    # The exact version is that of the Debian package the file came from.
    execute_process(COMMAND dpkg-query --search "${library_file}" RESULT_VARIABLE result
                    OUTPUT_VARIABLE owner ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
        message(FATAL_ERROR "No Debian package owns ${library_file} of ${library}: ${error}")
    endif()
    set(debian_package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    execute_process(COMMAND dpkg-query --show "--showformat=\${Package}\\n\${Version}\\n\${Architecture}"
                            "${debian_package}"
                    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" fields "${fields}")
    list(GET fields 0 debian_name)
    list(GET fields 1 debian_version)
    list(GET fields 2 debian_arch)
    purl_encode(debian_version_purl "${debian_version}")

    json_component(component library "${library}" "${library}" "${debian_version}"
                   "Linked into the program from the Debian package ${debian_name}" "${debian}"
                   "pkg:deb/debian/${debian_name}@${debian_version_purl}?arch=${debian_arch}")
    string(JSON component SET "${component}" licenses
           "[{\"expression\": \"${licence_${library}}\"}]")
    json_append(components "${component}")
    json_append(program_parts "\"${library}\"")
    json_append(leaves "{\"ref\": \"${library}\", \"dependsOn\": []}")
endforeach()

set(dependencies "[{\"ref\": \"package\", \"dependsOn\": [\"program\"]}]")
json_append(dependencies "{\"ref\": \"program\", \"dependsOn\": ${program_parts}}")
string(JSON count LENGTH "${leaves}")
math(EXPR last "${count} - 1")
set(all_refs "[\"package\", \"program\"]")
foreach(index RANGE ${last})
    string(JSON leaf GET "${leaves}" ${index})
    json_append(dependencies "${leaf}")
    string(JSON ref GET "${leaf}" ref)
    json_append(all_refs "\"${ref}\"")
endforeach()

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
set(metadata "{\"timestamp\": \"${timestamp}\"}")
string(JSON metadata SET "${metadata}" component "${package}")
string(JSON metadata SET "${metadata}" manufacturer "${organisation}")

set(bom "{\"bomFormat\": \"CycloneDX\", \"specVersion\": \"1.6\", \"version\": 1}")
string(JSON bom SET "${bom}" "$schema" "\"http://cyclonedx.org/schema/bom-1.6.schema.json\"")
string(JSON bom SET "${bom}" metadata "${metadata}")
string(JSON bom SET "${bom}" components "${components}")
string(JSON bom SET "${bom}" dependencies "${dependencies}")
# Nothing is left out: the program holds only qdv's code and these libraries.
string(JSON bom SET "${bom}" compositions
       "[{\"aggregate\": \"complete\", \"assemblies\": [\"package\", \"program\"], \"dependencies\": ${all_refs}}]")
# The serial number is a name-based UUID of everything else, so that it
# changes with the content and only with it.
string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${bom}" TYPE SHA1)
string(JSON bom SET "${bom}" serialNumber "\"urn:uuid:${serial}\"")
file(WRITE "${OUTPUT}" "${bom}\n")
