# Installation of the shipped libraries. Each library's CMakeLists.txt calls
# eyehost_install_library once; EyeHostPackaging.cmake then writes the CMake package that
# imports them all and the Debian package settings.
# Included once, by the top-level CMakeLists.txt: the variables below reach every library folder.

# On Debian and its derivatives the libraries go to the multiarch folder (lib/x86_64-linux-gnu)
# under every prefix, where GNUInstallDirs would choose it only under /usr: the Debian packages
# are made from this same install tree, and the loader, pkg-config and find_package search that
# folder below /usr/local and other prefixes too. An explicit CMAKE_INSTALL_LIBDIR wins; a tree
# configured before this choice (GNUInstallDirs' "lib" in its cache) is moved over once.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE
   AND NOT DEFINED CACHE{EYEHOST_MULTIARCH_LIBDIR})
    get_property(libdir_type CACHE CMAKE_INSTALL_LIBDIR PROPERTY TYPE)
    if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR
       (libdir_type STREQUAL "PATH" AND CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
        set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
            CACHE PATH "Object code libraries (LIBDIR)" FORCE)
    endif()
    set(EYEHOST_MULTIARCH_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE INTERNAL
        "The multiarch library folder, chosen once")
endif()
include(GNUInstallDirs)

# Every library's headers go below one folder, so names such as CertMgr/ stay out of the
# system include directory while callers keep the include lines they use in this tree.
set(EYEHOST_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/eyehost")
set(EYEHOST_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/EyeHost")
set(EYEHOST_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# Install components, one Debian package each (EyeHostPackaging.cmake): every library's run-time
# files in a component named like its pkg-config module (tesvion, devaro, ...), what callers build
# with (headers, .so links, the CMake and pkg-config files) in one development component, and the
# shipped programs in one tools component.
set(EYEHOST_DEVELOPMENT_COMPONENT development)
set(EYEHOST_TOOLS_COMPONENT tools)

# eyehost_install_library(<target> INCLUDE <dir> PC_NAME <name> DESCRIPTION <text>
#                         [PC_LIBS_PRIVATE <flags>]): gives the library its version and soname,
# installs it and its public header tree, adds it to the EyeHost export set and writes
# <name>.pc for pkg-config. The library itself goes to the run-time component <name>.
function(eyehost_install_library target)
    cmake_parse_arguments(ARG "" "INCLUDE;PC_NAME;DESCRIPTION;PC_LIBS_PRIVATE" "" ${ARGN})
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    # The build tree's callers use the source folder; installed callers the installed copy.
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
        "$<BUILD_INTERFACE:${ARG_INCLUDE}>"
        "$<INSTALL_INTERFACE:${EYEHOST_INSTALL_INCLUDEDIR}>")
    install(TARGETS ${target} EXPORT EyeHostTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${ARG_PC_NAME} NAMELINK_COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${ARG_PC_NAME})
    install(DIRECTORY "${ARG_INCLUDE}/" DESTINATION ${EYEHOST_INSTALL_INCLUDEDIR}
        COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT}
        FILES_MATCHING PATTERN "*.h")
    set_property(GLOBAL APPEND PROPERTY EYEHOST_LIBRARY_COMPONENTS ${ARG_PC_NAME})
    set_property(GLOBAL PROPERTY EYEHOST_LIBRARY_SUMMARY_${ARG_PC_NAME}
        "${target}: ${ARG_DESCRIPTION}")

    # The .pc file finds the prefix from its own place, so one file serves every install
    # prefix (cmake --install --prefix, the Debian package, a copied tree).
    file(RELATIVE_PATH EYEHOST_PC_PREFIX_FROM_PCFILEDIR
        "/root/${EYEHOST_INSTALL_PKGCONFIGDIR}" "/root")
    string(REGEX REPLACE "/$" "" EYEHOST_PC_PREFIX_FROM_PCFILEDIR
        "${EYEHOST_PC_PREFIX_FROM_PCFILEDIR}")
    set(EYEHOST_PC_NAME "${ARG_PC_NAME}")
    set(EYEHOST_PC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(EYEHOST_PC_LIBRARY "${target}")
    set(EYEHOST_PC_LIBS_PRIVATE "${ARG_PC_LIBS_PRIVATE}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/eyehost-library.pc.in"
        "${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC_NAME}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC_NAME}.pc"
        DESTINATION ${EYEHOST_INSTALL_PKGCONFIGDIR} COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT})
endfunction()

# eyehost_install_program(<target> [MANUAL <page.1>]): installs a program that ships with the
# libraries to bin/, in the tools component, with its manual page (gzip-compressed, as Debian
# keeps them) where the platform has manual pages.
function(eyehost_install_program target)
    cmake_parse_arguments(ARG "" "MANUAL" "" ${ARGN})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT ${EYEHOST_TOOLS_COMPONENT})
    # The install test installs it, so the checks build it (the sanitizer builds build no more).
    add_dependencies(eyehost_checks ${target})
    if(ARG_MANUAL AND UNIX)
        get_filename_component(page "${ARG_MANUAL}" NAME)
        get_filename_component(section "${ARG_MANUAL}" LAST_EXT)
        string(SUBSTRING "${section}" 1 -1 section)
        set(source "${CMAKE_CURRENT_BINARY_DIR}/${page}")
        set(compressed "${source}.gz")
        # The page names the release it documents.
        configure_file("${ARG_MANUAL}" "${source}" @ONLY)
        # -n: no name or time stamp in the archive, so the same page gives the same bytes.
        add_custom_command(OUTPUT "${compressed}"
            COMMAND gzip -9nf -k "${source}"
            DEPENDS "${source}"
            COMMENT "Compressing the manual page ${page}")
        add_custom_target(${target}_manual ALL DEPENDS "${compressed}")
        add_dependencies(eyehost_checks ${target}_manual)
        install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
            COMPONENT ${EYEHOST_TOOLS_COMPONENT})
    endif()
endfunction()
