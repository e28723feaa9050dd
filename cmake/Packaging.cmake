# Packaging: the release build's flags, and the libraries as an installed
# CMake package.
#
# Release build (TARVIK_RELEASE, presets release-linux and release-windows,
# scripts/release): every function and object in a section of its own, unused
# sections dropped at link time, symbols stripped. The Linux executables link
# the C++ runtime and libgcc statically so that only the C library is loaded
# at start-up (the Windows build links its whole runtime statically anyway,
# see toolchain-mingw64.cmake).
#
# Package (`cmake --install`): each library states near its target
#
#   tarvik_package_library(<target> NAME <name> [HEADERS <header>...])
#
# which installs the library, exports it as tarvik::<name> and installs the
# listed public headers (paths relative to the calling folder) under
# include/tarvik/, keeping their place below the include folder they are
# found through (the target's own, else common/src), so that
# `#include "logging/Log.h"` reads the same inside and outside the tree.
# Call it after the target's target_include_directories.
# A library a packaged library links must be packaged itself, with its
# public headers (configuring fails otherwise: an installed library whose
# headers are not installed cannot be used); the build-only helpers and the
# imported third-party targets are mapped by the table below, which also gives
# the package's find_dependency() calls. A consumer writes
#
#   find_package(Tarvik CONFIG REQUIRED COMPONENTS logging OPTIONAL_COMPONENTS net errors)
#
# and gets exactly the libraries this build has (the Windows build may lack
# some): a component is found when its target tarvik::<name> exists.
#
# The Windows build links a static curl and JsonCpp that no system provides
# (scripts/windows-deps builds them): its package carries them, with their
# own CMake packages, at the same places below the prefix as in the folder
# they came from, and the toolchain file the libraries were built with
# (installed beside the package configuration, the package's prefix added to
# its search roots). A consumer then needs nothing of this checkout:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Tarvik/toolchain-mingw64.cmake \
#         -DTarvik_DIR=<prefix>/lib/cmake/Tarvik ...

option(TARVIK_RELEASE "Release artefact: sections, --gc-sections, stripped, static C++ runtime" OFF)
if(TARVIK_RELEASE)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(LINKER:--gc-sections -s)
    # Reproducible: the same sources and settings give the same bytes, in any
    # checkout folder and at any time (GNU ld stamps PE files with the link
    # time unless told not to).
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
    if(WIN32)
        add_link_options(LINKER:--no-insert-timestamp)
    endif()
    if(NOT WIN32)
        # --as-needed drops libm and the empty libpthread stub of glibc 2.34+.
        add_link_options(-static-libstdc++ -static-libgcc LINKER:--as-needed)
    endif()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARVIK_PACKAGE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/tarvik)
set(TARVIK_PACKAGE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvik)
set(_tarvik_package_header_root ${PROJECT_SOURCE_DIR}/common/src)

# What a packaged library may link besides other project libraries:
#   <target in this build>|<target in the installed package>|<find_dependency arguments>
# An empty installed target means the dependency is needed to build the
# libraries only (a header-only library used in .cpp files, the compiler
# options). Arguments are separated by spaces.
set(_tarvik_package_dependencies
    "tarvik_options||"
    "tarvik_date||"
    "Threads::Threads|Threads::Threads|Threads"
    "JsonCpp::JsonCpp|JsonCpp::JsonCpp|jsoncpp CONFIG")
# Debian's curl is found by CMake's FindCURL; the Windows build's by its own
# package, which this package carries.
if(WIN32)
    list(APPEND _tarvik_package_dependencies "CURL::libcurl|CURL::libcurl|CURL CONFIG")
else()
    list(APPEND _tarvik_package_dependencies "CURL::libcurl|CURL::libcurl|CURL")
endif()
# The packages the Windows package carries:
#   <package>|<its static library target>|<its header folder below include/>
set(_tarvik_package_bundled)
if(WIN32 AND TARVIK_WITH_NETWORK)
    set(_tarvik_package_bundled "CURL|CURL::libcurl|curl" "jsoncpp|jsoncpp_static|json")
endif()
# utfcpp's exceptions are part of the filesystem's interface (the checked
# conversions throw them). Debian's MinGW tree has no utfcpp package; there a
# consumer that catches them brings the headers itself.
if(WIN32)
    list(APPEND _tarvik_package_dependencies "tarvik_utfcpp||")
else()
    list(APPEND _tarvik_package_dependencies "tarvik_utfcpp|utf8::cpp|utf8cpp CONFIG")
endif()

function(tarvik_package_library target)
    cmake_parse_arguments(P "" "NAME" "HEADERS" ${ARGN})
    if(NOT P_NAME)
        message(FATAL_ERROR "tarvik_package_library(${target}): NAME is required")
    endif()
    set_property(GLOBAL APPEND PROPERTY TARVIK_PACKAGE_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY TARVIK_PACKAGE_COMPONENTS ${P_NAME})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${P_NAME})
    # A header keeps its place below the include folder it is found through:
    # the target's own, else common/src.
    get_target_property(_roots ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT _roots)
        set(_roots)
    endif()
    list(APPEND _roots ${_tarvik_package_header_root})
    foreach(_header IN LISTS P_HEADERS)
        get_filename_component(_absolute ${_header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set(_destination "")
        foreach(_root IN LISTS _roots)
            if(_root MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(_root ${_root} ABSOLUTE)
            file(RELATIVE_PATH _relative ${_root} ${_absolute})
            if(NOT _relative MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${_relative}")
                get_filename_component(_folder ${_relative} DIRECTORY)
                set(_destination ${TARVIK_PACKAGE_INCLUDE_DIR}/${_folder})
                break()
            endif()
        endforeach()
        if(_destination STREQUAL "")
            message(FATAL_ERROR "tarvik_package_library(${target}): ${_header} lies outside "
                                "the target's include folders and ${_tarvik_package_header_root}")
        endif()
        install(FILES ${_absolute} DESTINATION ${_destination} COMPONENT development)
    endforeach()
endfunction()

# The libraries packaged so far, as their package names (tarvik::<name>).
function(tarvik_package_components out)
    get_property(_names GLOBAL PROPERTY TARVIK_PACKAGE_COMPONENTS)
    set(${out} ${_names} PARENT_SCOPE)
endfunction()

# Rewrites one link item of a packaged library for the installed package.
# Sets <out> to the item to use and appends to the lists named by
# <pending_var> (project libraries still to export) and <packages_var>.
function(_tarvik_package_map_item item out pending_var packages_var)
    set(_wrapped "${item}")
    set(_name "${item}")
    set(_link_only FALSE)
    if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(_name "${CMAKE_MATCH_1}")
        set(_link_only TRUE)
    endif()
    set(_pending ${${pending_var}})
    set(_packages ${${packages_var}})
    set(_mapped FALSE)
    foreach(_entry IN LISTS _tarvik_package_dependencies)
        string(REPLACE "|" ";" _fields "${_entry}")
        list(GET _fields 0 _build)
        if(_build STREQUAL _name)
            list(GET _fields 1 _installed)
            list(GET _fields 2 _package)
            set(_item "$<BUILD_INTERFACE:${_name}>")
            if(NOT _installed STREQUAL "")
                string(APPEND _item "$<INSTALL_INTERFACE:${_installed}>")
                list(APPEND _packages "${_package}")
            endif()
            if(_link_only)
                set(_item "$<LINK_ONLY:${_item}>")
            endif()
            set(_wrapped "${_item}")
            set(_mapped TRUE)
            break()
        endif()
    endforeach()
    if(NOT _mapped AND TARGET ${_name})
        get_target_property(_imported ${_name} IMPORTED)
        get_target_property(_aliased ${_name} ALIASED_TARGET)
        if(_aliased)
            set(_name ${_aliased})
            get_target_property(_imported ${_name} IMPORTED)
        endif()
        if(_imported)
            message(WARNING "The package's libraries link ${_name}, which is not in the "
                            "dependency table of cmake/Packaging.cmake: a consumer must "
                            "provide it")
        else()
            list(APPEND _pending ${_name})
        endif()
    endif()
    set(${out} "${_wrapped}" PARENT_SCOPE)
    set(${pending_var} ${_pending} PARENT_SCOPE)
    set(${packages_var} ${_packages} PARENT_SCOPE)
endfunction()

# Installs one package the Windows package carries (see
# _tarvik_package_bundled) and appends to <hints_var> the lines of the
# package configuration that point find_dependency at it. The package's files
# keep their places relative to its prefix (the folder three levels above
# its CMake package, as its own files compute it), so its imported targets
# find the library and headers below the new prefix.
function(_tarvik_package_bundle package target headers hints_var)
    set(_config_dir "${${package}_DIR}")
    if(NOT TARGET ${target} OR NOT EXISTS "${_config_dir}")
        message(FATAL_ERROR "The package carries ${package}, which this build did not find as a "
                            "CMake package (${package}_DIR is \"${_config_dir}\")")
    endif()
    get_filename_component(_root "${_config_dir}/../../.." ABSOLUTE)
    get_target_property(_configurations ${target} IMPORTED_CONFIGURATIONS)
    set(_files)
    foreach(_configuration IN LISTS _configurations)
        get_target_property(_location ${target} IMPORTED_LOCATION_${_configuration})
        list(APPEND _files "${_location}")
    endforeach()
    list(APPEND _files "${_root}/include/${headers}")
    list(REMOVE_DUPLICATES _files)
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _relative "${_root}" "${_file}")
        if(_relative MATCHES "^\\.\\./" OR NOT EXISTS "${_file}")
            message(FATAL_ERROR "${package}: ${_file} is not below its prefix ${_root}")
        endif()
        get_filename_component(_destination "${_relative}" DIRECTORY)
        if(IS_DIRECTORY "${_file}")
            install(DIRECTORY "${_file}" DESTINATION "${_destination}" COMPONENT development)
        else()
            install(FILES "${_file}" DESTINATION "${_destination}" COMPONENT development)
        endif()
    endforeach()
    file(RELATIVE_PATH _config_relative "${_root}" "${_config_dir}")
    install(DIRECTORY "${_config_dir}/" DESTINATION "${_config_relative}" COMPONENT development)
    set(_hints "${${hints_var}}")
    string(APPEND _hints
        "if(NOT ${package}_DIR AND EXISTS \"\${PACKAGE_PREFIX_DIR}/${_config_relative}\")\n"
        "    set(${package}_DIR \"\${PACKAGE_PREFIX_DIR}/${_config_relative}\")\n"
        "endif()\n")
    set(${hints_var} "${_hints}" PARENT_SCOPE)
endfunction()

# The toolchain file of a cross build, installed beside the package
# configuration: the same file, with the package's prefix among its search
# roots, and Wine (the tests' emulator) no longer required.
function(_tarvik_package_toolchain)
    if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_TOOLCHAIN_FILE)
        return()
    endif()
    get_filename_component(_name "${CMAKE_TOOLCHAIN_FILE}" NAME)
    file(READ "${CMAKE_TOOLCHAIN_FILE}" _content)
    string(REGEX REPLACE "(find_program\\(WINE_EXECUTABLE[^)]*) REQUIRED\\)" "\\1)" _content
           "${_content}")
    file(RELATIVE_PATH _up "/${TARVIK_PACKAGE_CONFIG_DIR}" "/")
    set(_file "${PROJECT_BINARY_DIR}/package/${_name}")
    file(WRITE "${_file}.tmp"
        "# The toolchain the Tarvik package was built with, as installed beside its\n"
        "# package configuration: a project that uses the package builds with it,\n"
        "# and the package's prefix is searched like the toolchain's own tree.\n\n"
        "${_content}\n"
        "# Installed with the package:\n"
        "get_filename_component(_tarvik_package_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${_up}\"\n"
        "                       ABSOLUTE)\n"
        "list(APPEND CMAKE_FIND_ROOT_PATH \"\${_tarvik_package_prefix}\")\n"
        "if(NOT WINE_EXECUTABLE)\n"
        "    unset(CMAKE_CROSSCOMPILING_EMULATOR)\n"
        "endif()\n")
    configure_file("${_file}.tmp" "${_file}" COPYONLY)
    install(FILES "${_file}" DESTINATION ${TARVIK_PACKAGE_CONFIG_DIR} COMPONENT development)
endfunction()

# Runs once the whole tree is configured: exports the packaged libraries and
# what they link, and writes the package configuration.
function(_tarvik_package_finish)
    get_property(_pending GLOBAL PROPERTY TARVIK_PACKAGE_TARGETS)
    if(NOT _pending)
        return()
    endif()
    set(_done)
    set(_packages)
    set(_without_headers)
    get_property(_packaged GLOBAL PROPERTY TARVIK_PACKAGE_TARGETS)
    while(_pending)
        list(POP_FRONT _pending _target)
        if(_target IN_LIST _done)
            continue()
        endif()
        list(APPEND _done ${_target})
        if(NOT _target IN_LIST _packaged)
            list(APPEND _without_headers ${_target})
        endif()
        get_target_property(_export_name ${_target} EXPORT_NAME)
        if(NOT _export_name)
            string(REGEX REPLACE "^tarvik_" "" _export_name ${_target})
            set_target_properties(${_target} PROPERTIES EXPORT_NAME ${_export_name})
        endif()

        # Build-tree include folders stay build-tree only; the installed
        # package has one include folder.
        get_target_property(_includes ${_target} INTERFACE_INCLUDE_DIRECTORIES)
        if(_includes)
            set(_rewritten)
            foreach(_dir IN LISTS _includes)
                if(_dir MATCHES "^\\$<")
                    list(APPEND _rewritten "${_dir}")
                else()
                    list(APPEND _rewritten "$<BUILD_INTERFACE:${_dir}>")
                endif()
            endforeach()
            list(APPEND _rewritten "$<INSTALL_INTERFACE:${TARVIK_PACKAGE_INCLUDE_DIR}>")
            set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                        "${_rewritten}")
        endif()

        get_target_property(_links ${_target} INTERFACE_LINK_LIBRARIES)
        if(_links)
            set(_rewritten)
            foreach(_item IN LISTS _links)
                _tarvik_package_map_item("${_item}" _mapped_item _pending _packages)
                list(APPEND _rewritten "${_mapped_item}")
            endforeach()
            set_target_properties(${_target} PROPERTIES INTERFACE_LINK_LIBRARIES "${_rewritten}")
        endif()

        install(TARGETS ${_target} EXPORT TarvikTargets
                ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
                RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
    endwhile()

    # Every installed library can be used on its own: one that is installed
    # only because another links it still needs its headers installed.
    if(_without_headers)
        string(REPLACE ";" ", " _without_headers "${_without_headers}")
        message(FATAL_ERROR "The package installs ${_without_headers}, linked by its libraries, "
                            "without headers: give each a tarvik_package_library() call with its "
                            "public HEADERS")
    endif()
    install(EXPORT TarvikTargets NAMESPACE tarvik:: DESTINATION ${TARVIK_PACKAGE_CONFIG_DIR}
            COMPONENT development)
    list(REMOVE_DUPLICATES _packages)
    set(TARVIK_PACKAGE_FIND_DEPENDENCIES "")
    if(_tarvik_package_bundled)
        string(APPEND TARVIK_PACKAGE_FIND_DEPENDENCIES
            "# The static libraries this package carries, unless the project found\n"
            "# its own first.\n")
    endif()
    foreach(_bundled IN LISTS _tarvik_package_bundled)
        string(REPLACE "|" ";" _fields "${_bundled}")
        _tarvik_package_bundle(${_fields} TARVIK_PACKAGE_FIND_DEPENDENCIES)
    endforeach()
    _tarvik_package_toolchain()
    foreach(_package IN LISTS _packages)
        string(APPEND TARVIK_PACKAGE_FIND_DEPENDENCIES "find_dependency(${_package})\n")
    endforeach()
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TarvikConfig.cmake.in
        ${PROJECT_BINARY_DIR}/package/TarvikConfig.cmake
        INSTALL_DESTINATION ${TARVIK_PACKAGE_CONFIG_DIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TarvikConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/package/TarvikConfig.cmake
                  ${PROJECT_BINARY_DIR}/package/TarvikConfigVersion.cmake
            DESTINATION ${TARVIK_PACKAGE_CONFIG_DIR} COMPONENT development)
endfunction()

# Deferred to the end of the folder that includes this file (the top level).
cmake_language(DEFER CALL _tarvik_package_finish)
