# Installation of the shipped libraries. Each library's CMakeLists.txt calls
# eyehost_install_library once; EyeHostPackaging.cmake then writes the CMake package that
# imports them all and the Debian package settings.
# Included once, by the top-level CMakeLists.txt: the variables below reach every library folder.
include(GNUInstallDirs)

# Every library's headers go below one folder, so names such as CertMgr/ stay out of the
# system include directory while callers keep the include lines they use in this tree.
set(EYEHOST_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/eyehost")
set(EYEHOST_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/EyeHost")
set(EYEHOST_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# eyehost_install_library(<target> INCLUDE <dir> PC_NAME <name> DESCRIPTION <text>
#                         [PC_LIBS_PRIVATE <flags>]): gives the library its version and soname,
# installs it and its public header tree, adds it to the EyeHost export set and writes
# <name>.pc for pkg-config.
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
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(DIRECTORY "${ARG_INCLUDE}/" DESTINATION ${EYEHOST_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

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
        DESTINATION ${EYEHOST_INSTALL_PKGCONFIGDIR})
endfunction()
