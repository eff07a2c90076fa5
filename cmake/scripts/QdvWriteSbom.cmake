# cmake -DPACKAGE=<package file> -DGENERATOR=<CPack generator> -DMANIFEST=<qdv-build.json>
#       -DWORK_DIR=<scratch folder> -DSOURCE_DATE_EPOCH=<seconds>
#       [-DOUTPUT=<file>] -P QdvWriteSbom.cmake
#
# Writes the CycloneDX 1.6 SBOM of one package, to OUTPUT or else beside it as
# <package>.cdx.json. It lists every file the package holds, with its hashes;
# the program among them is made of qdv's own code and of each library that
# the static link put into it, whose version and architecture are those of
# the Debian package that owns the file the link used. MANIFEST, written when
# the build was configured, names the publisher (the supplier, and where bugs
# are reported), the commit built, those files and the packages. Everything
# in it follows from the inputs, so the same package gives the same SBOM.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../QdvQuote.cmake")

foreach(input PACKAGE GENERATOR MANIFEST WORK_DIR SOURCE_DATE_EPOCH)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
        message(FATAL_ERROR "QdvWriteSbom.cmake needs -D${input}=...")
    endif()
endforeach()
if(NOT DEFINED OUTPUT)
    set(OUTPUT "${PACKAGE}.cdx.json")
endif()
file(READ "${MANIFEST}" manifest)
foreach(field version vendor homepage contact_name contact_email bug_report commit program_file)
    string(JSON ${field} GET "${manifest}" ${field})
endforeach()
string(JSON runtime_count LENGTH "${manifest}" runtime)

# The SPDX expression of each library, as its notice in packaging/runtime says.
set(licence_musl "MIT")
set(licence_libgcc "GPL-3.0-or-later WITH GCC-exception-3.1")
set(licence_mingw-w64 "ZPL-2.1")
set(licence_glibc "LGPL-2.1-or-later")

# A package URL's version or qualifier value: all but the unreserved
# characters percent-encoded.
function(purl_encode out value)
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" length)
    set(encoded "")
    set(index 0)
    while(index LESS length)
        string(SUBSTRING "${hex}" ${index} 2 byte)
        math(EXPR code "0x${byte}")
        if((code GREATER_EQUAL 48 AND code LESS_EQUAL 57) OR (code GREATER_EQUAL 65 AND code LESS_EQUAL 90)
           OR (code GREATER_EQUAL 97 AND code LESS_EQUAL 122) OR code EQUAL 45 OR code EQUAL 46
           OR code EQUAL 95 OR code EQUAL 126)
            string(ASCII ${code} char)
            string(APPEND encoded "${char}")
        else()
            string(TOUPPER "%${byte}" byte)
            string(APPEND encoded "${byte}")
        endif()
        math(EXPR index "${index} + 2")
    endwhile()
    set(${out} "${encoded}" PARENT_SCOPE)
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
        qdv_quote_json(value "${${variable}}")
        string(JSON component SET "${component}" "${field}" "${value}")
    endforeach()
    string(JSON component SET "${component}" supplier "${supplier}")
    set(${out} "${component}" PARENT_SCOPE)
endfunction()

# The package: what the build's manifest says the generator made.
string(JSON package_file_name ERROR_VARIABLE absent GET "${manifest}" packages "${GENERATOR}")
get_filename_component(made "${PACKAGE}" NAME)
if(absent OR NOT made STREQUAL package_file_name)
    message(FATAL_ERROR "${made} is not the ${GENERATOR} package that ${MANIFEST} names")
endif()
purl_encode(version_purl "${version}")
if(GENERATOR STREQUAL "DEB")
    string(JSON architecture GET "${manifest}" debian_architecture)
    set(package_version "${version}")
    purl_encode(architecture "${architecture}")
    set(package_purl "pkg:deb/qdv@${version_purl}?arch=${architecture}")
elseif(GENERATOR STREQUAL "RPM")
    string(JSON architecture GET "${manifest}" rpm_architecture)
    if(NOT package_file_name MATCHES "^qdv-[^-]+-([0-9]+)\\.")
        message(FATAL_ERROR "${package_file_name} names no RPM release")
    endif()
    set(package_version "${version}-${CMAKE_MATCH_1}")
    purl_encode(package_purl_version "${package_version}")
    purl_encode(architecture "${architecture}")
    set(package_purl "pkg:rpm/qdv@${package_purl_version}?arch=${architecture}")
else()
    set(package_version "${version}")
    purl_encode(file_name_purl "${package_file_name}")
    set(package_purl "pkg:generic/qdv@${version_purl}?file_name=${file_name_purl}")
endif()

# The publisher, as settings name it.
qdv_quote_json(vendor_json "${vendor}")
qdv_quote_json(homepage_json "${homepage}")
qdv_quote_json(contact_name_json "${contact_name}")
qdv_quote_json(contact_email_json "${contact_email}")
# A mailto URL: the address's parts with all but the unreserved characters encoded.
string(FIND "${bug_report}" "@" at REVERSE)
string(SUBSTRING "${bug_report}" 0 ${at} bug_report_local)
math(EXPR at "${at} + 1")
string(SUBSTRING "${bug_report}" ${at} -1 bug_report_domain)
purl_encode(bug_report_local "${bug_report_local}")
purl_encode(bug_report_domain "${bug_report_domain}")
qdv_quote_json(bug_report_json "mailto:${bug_report_local}@${bug_report_domain}")
set(publisher "{\"name\": ${vendor_json}, \"url\": [${homepage_json}], \"contact\": [{\"name\": ${contact_name_json}, \"email\": ${contact_email_json}}]}")

# Every file of the package, as it holds them: a .deb's data, an archive's
# one folder, an RPM's payload, an MSI's Program Files folder.
set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
set(archive "${PACKAGE}")
if(package_file_name MATCHES "\\.deb$")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}" WORKING_DIRECTORY "${WORK_DIR}"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB archive "${WORK_DIR}/data.tar.*")
endif()
if(package_file_name MATCHES "\\.msi$")
    find_program(msiextract msiextract REQUIRED)
    execute_process(COMMAND "${msiextract}" --directory "${tree}" "${PACKAGE}" OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
else()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}" WORKING_DIRECTORY "${tree}"
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
list(SORT files)
set(program_name "")
foreach(file IN LISTS files)
    string(LENGTH "/${file}" length)
    string(LENGTH "/${program_file}" program_length)
    if(length GREATER_EQUAL program_length)
        math(EXPR start "${length} - ${program_length}")
        string(SUBSTRING "/${file}" ${start} -1 tail)
        if(tail STREQUAL "/${program_file}")
            set(program_name "${file}")
        endif()
    endif()
endforeach()
if(program_name STREQUAL "")
    message(FATAL_ERROR "${package_file_name} holds no ${program_file}")
endif()

json_hashes(package_hashes "${PACKAGE}")
json_component(package application package qdv "${package_version}"
               "The package ${package_file_name}" "${publisher}" "${package_purl}")
string(JSON package SET "${package}" hashes "${package_hashes}")

json_component(qdv library qdv qdv "${version}" "qdv's own code" "${publisher}"
               "pkg:generic/qdv@${version_purl}")
string(JSON qdv SET "${qdv}" licenses "[{\"license\": {\"id\": \"MIT\"}}]")
qdv_quote_json(commit_comment "Built from git commit ${commit}")
string(JSON qdv SET "${qdv}" externalReferences
       "[{\"type\": \"website\", \"url\": ${homepage_json}}, {\"type\": \"issue-tracker\", \"url\": ${bug_report_json}}, {\"type\": \"vcs\", \"url\": ${homepage_json}, \"comment\": ${commit_comment}, \"hashes\": [{\"alg\": \"SHA-1\", \"content\": \"${commit}\"}]}]")

# The program's parts, and the licence of the whole, as the RPM states it.
set(parts "[${qdv}]")
set(refs "[\"package\", \"qdv\"]")
set(program_licences MIT)
set(debian "{\"name\": \"Debian\", \"url\": [\"https://www.debian.org/\"]}")
if(runtime_count GREATER 0)
    math(EXPR last "${runtime_count} - 1")
    foreach(index RANGE ${last})
        string(JSON library GET "${manifest}" runtime ${index} library)
        string(JSON library_file GET "${manifest}" runtime ${index} file)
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
        qdv_quote_json(file_json "${library_file}")
        string(JSON component SET "${component}" properties
               "[{\"name\": \"qdv:linked-file\", \"value\": ${file_json}}]")
        json_append(parts "${component}")
        json_append(refs "\"${library}\"")
        list(APPEND program_licences "${licence_${library}}")
    endforeach()
endif()

list(REMOVE_DUPLICATES program_licences)
list(JOIN program_licences " AND " program_licence)

# The files, the program with its parts among them.
set(file_components "[]")
foreach(file IN LISTS files)
    qdv_quote_json(name_json "${file}")
    json_hashes(hashes "${tree}/${file}")
    if(file STREQUAL program_name)
        set(ref program)
    else()
        set(ref "file:${file}")
    endif()
    qdv_quote_json(ref_json "${ref}")
    set(component "{\"type\": \"file\", \"bom-ref\": ${ref_json}, \"name\": ${name_json}}")
    string(JSON component SET "${component}" hashes "${hashes}")
    if(ref STREQUAL "program")
        string(JSON component SET "${component}" licenses
               "[{\"expression\": \"${program_licence}\"}]")
        string(JSON component SET "${component}" components "${parts}")
    endif()
    json_append(file_components "${component}")
    json_append(refs "${ref_json}")
endforeach()
string(JSON package SET "${package}" components "${file_components}")

# A static program needs nothing at run time: every component depends on nothing.
set(dependencies "[]")
string(JSON count LENGTH "${refs}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON ref GET "${refs}" ${index})
    qdv_quote_json(ref_json "${ref}")
    json_append(dependencies "{\"ref\": ${ref_json}, \"dependsOn\": []}")
endforeach()

set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
set(metadata "{\"timestamp\": \"${timestamp}\"}")
qdv_quote_json(version_json "${version}")
qdv_quote_json(cmake_version_json "${CMAKE_VERSION}")
string(JSON metadata SET "${metadata}" tools
       "{\"components\": [{\"type\": \"application\", \"name\": \"QdvWriteSbom.cmake\", \"version\": ${version_json}, \"description\": \"qdv's SBOM writer, from the commit built\", \"supplier\": ${publisher}}, {\"type\": \"application\", \"name\": \"cmake\", \"version\": ${cmake_version_json}, \"description\": \"CMake, which ran the writer\"}]}")
string(JSON metadata SET "${metadata}" component "${package}")
string(JSON metadata SET "${metadata}" supplier "${publisher}")
string(JSON metadata SET "${metadata}" manufacturer "${publisher}")

set(bom "{\"bomFormat\": \"CycloneDX\", \"specVersion\": \"1.6\", \"version\": 1}")
string(JSON bom SET "${bom}" "$schema" "\"http://cyclonedx.org/schema/bom-1.6.schema.json\"")
string(JSON bom SET "${bom}" metadata "${metadata}")
string(JSON bom SET "${bom}" dependencies "${dependencies}")
# The package lists every file it holds, and the program holds only qdv's
# code and these libraries.
string(JSON bom SET "${bom}" compositions
       "[{\"aggregate\": \"complete\", \"assemblies\": [\"package\", \"program\"], \"dependencies\": ${refs}}]")
# The serial number is a name-based UUID of everything else, so that it
# changes with the content and only with it.
string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${bom}" TYPE SHA1)
string(JSON bom SET "${bom}" serialNumber "\"urn:uuid:${serial}\"")
file(WRITE "${OUTPUT}" "${bom}\n")
file(REMOVE_RECURSE "${WORK_DIR}")
