# The CMake package and the Debian packages of the four libraries and the tools. Included once,
# after the libraries and programs are defined; eyehost_install_library and
# eyehost_install_program have already installed each of them.
include(CMakePackageConfigHelpers)

install(EXPORT EyeHostTargets
    NAMESPACE EyeHost::
    DESTINATION ${EYEHOST_INSTALL_CMAKEDIR}
    COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT})
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/EyeHostConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/EyeHostConfig.cmake"
    INSTALL_DESTINATION ${EYEHOST_INSTALL_CMAKEDIR})
# The binary interfaces stay fixed within a major version.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/EyeHostConfigVersion.cmake"
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/EyeHostConfig.cmake"
    "${PROJECT_BINARY_DIR}/EyeHostConfigVersion.cmake"
    DESTINATION ${EYEHOST_INSTALL_CMAKEDIR}
    COMPONENT ${EYEHOST_DEVELOPMENT_COMPONENT})

# The Debian packages, split as Debian splits a library: one run-time package per library, named
# after its soname (libtesvion1, libdevaro1, libglidemere1, libcorvane1), so a later major version
# installs beside it; eyehost-dev with what callers build with (headers, .so links, the CMake and
# pkg-config files), which needs all four, since the CMake package imports them all;
# eyehost-tools with piz. Each package carries the copyright file and the changelog below
# /usr/share/doc/<package>; the libraries' packages ask for dpkg's ldconfig trigger.
# The maintainer is a setting: whoever publishes the packages puts their own name and address here.
set(EYEHOST_PACKAGE_MAINTAINER "Eye tracker host team <eyehost@example.com>" CACHE STRING
    "Maintainer of the Debian packages: a name and a mail address that reaches them")
# The Debian revision: the packaging's own version of one release (1.0.0-1, 1.0.0-2, ...). The
# changelog's newest entry (cmake/debian/changelog.in) names the same version; the package test
# checks that they agree.
set(EYEHOST_DEBIAN_REVISION 1)
set(EYEHOST_DEBIAN_SOURCE_DIR "${PROJECT_SOURCE_DIR}/cmake/debian")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME eyehost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Eye tracker host team")
set(CPACK_PACKAGE_CONTACT "${EYEHOST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EYEHOST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${EYEHOST_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# dpkg-shlibdeps names the run-time packages (libcurl4, libssl3, libjsoncpp25, libcrypto++8,
# libsqlite3-0, zlib1g, libstdc++6, ...) with the versions of the release the packages are built on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)

# eyehost_debian_package(<component> <package> <section> <summary> <description>): the Debian
# package of one install component, with its copyright file, changelog and lintian overrides.
set(EYEHOST_DEBIAN_COMPONENTS "")
function(eyehost_debian_package component package section summary description)
    string(TOUPPER "${component}" upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${package}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "${section}" PARENT_SCOPE)
    # The first line is the synopsis; the rest the extended description.
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
    set(docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}")
    # Only the packages carry them: a plain `cmake --install` leaves them out.
    install(FILES "${EYEHOST_DEBIAN_SOURCE_DIR}/copyright"
            "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
        DESTINATION "${docdir}" COMPONENT ${component} EXCLUDE_FROM_ALL)
    # lintian's tags that do not apply, each with its reason.
    install(FILES "${EYEHOST_DEBIAN_SOURCE_DIR}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME "${package}"
        COMPONENT ${component} EXCLUDE_FROM_ALL)
    set(EYEHOST_DEBIAN_COMPONENTS ${EYEHOST_DEBIAN_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()

if(NOT WIN32)
    # The changelog as Debian keeps it: gzip -9, with no name or time stamp inside.
    configure_file("${EYEHOST_DEBIAN_SOURCE_DIR}/changelog.in" "${PROJECT_BINARY_DIR}/debian/changelog"
        @ONLY)
    add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
        COMMAND gzip -9nc "${PROJECT_BINARY_DIR}/debian/changelog"
            > "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz"
        DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog"
        COMMENT "Compressing the Debian changelog")
    add_custom_target(eyehost_debian_changelog ALL
        DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz")
    add_dependencies(eyehost_checks eyehost_debian_changelog)  # the package test needs it

    get_property(library_components GLOBAL PROPERTY EYEHOST_LIBRARY_COMPONENTS)
    foreach(component IN LISTS library_components)
        get_property(summary GLOBAL PROPERTY EYEHOST_LIBRARY_SUMMARY_${component})
        set(package "lib${component}${PROJECT_VERSION_MAJOR}")
        eyehost_debian_package(${component} ${package} libs "${summary}"
            "One of the four host libraries of the head-mounted eye tracker, which ship
together. This package holds the shared library; eyehost-dev holds what
callers build with.")
        string(TOUPPER "${component}" upper)
        # dpkg runs ldconfig once, after every package of a run is unpacked, instead of a
        # maintainer script calling it for each.
        set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
            "${EYEHOST_DEBIAN_SOURCE_DIR}/triggers")
    endforeach()
    eyehost_debian_package(${EYEHOST_DEVELOPMENT_COMPONENT} eyehost-dev libdevel
        "development files of the eye tracker host libraries"
        "Headers, .so links, the CMake package and the pkg-config modules of the
eye tracker host libraries: find_package(EyeHost) gives the targets
EyeHost::Tesvion, EyeHost::Devaro, EyeHost::Glidemere and EyeHost::Corvane;
the pkg-config modules are tesvion, devaro, glidemere and corvane.")
    string(TOUPPER "${EYEHOST_DEVELOPMENT_COMPONENT}" upper)
    set(CPACK_COMPONENT_${upper}_DEPENDS ${library_components})

    if(TARGET piz)
        eyehost_debian_package(${EYEHOST_TOOLS_COMPONENT} eyehost-tools utils
            "eye tracker image pack tool"
            "piz lists, verifies, extracts and creates the image packs (.piz) that the
eye tracker's cloud client uploads, reading every pack as untrusted.")
    endif()

    set(CPACK_COMPONENTS_ALL ${EYEHOST_DEBIAN_COMPONENTS})
    # CPack writes postinst and postrm scripts that call ldconfig for every package with a shared
    # library; Debian uses the trigger above instead, so the packages are rebuilt without them.
    set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebianLdconfigTrigger.cmake")
endif()
include(CPack)

# The installed tree, the examples built against it and the package, checked from a built tree.
# Both tests need every library built first, as `make test` does.
if(EYEHOST_BUILD_TESTS AND NOT WIN32)
    add_test(NAME public_headers
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-headers.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_CXX_COMPILER} clang++)
    # The Windows units take paths as UTF-16 only: no narrow call or ANSI conversion is left.
    add_test(NAME windows_wide_calls
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-wide-calls.sh ${PROJECT_SOURCE_DIR})
    add_test(NAME install_examples
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_COMMAND}
            ${CMAKE_CXX_COMPILER} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_INSTALL_LIBDIR} "${CMAKE_CXX_FLAGS}")
    add_test(NAME debian_package
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_CPACK_COMMAND}
            ${PROJECT_BINARY_DIR})
    # Both read the build tree's install scripts; cpack also runs its build step first.
    set_tests_properties(install_examples debian_package PROPERTIES
        TIMEOUT 600 RESOURCE_LOCK eyehost_build_tree)
endif()
