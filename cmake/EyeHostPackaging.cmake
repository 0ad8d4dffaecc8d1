# The CMake package and the Debian package of the four libraries. Included once, after the
# libraries are defined; eyehost_install_library has already installed each of them.
include(CMakePackageConfigHelpers)

install(EXPORT EyeHostTargets
    NAMESPACE EyeHost::
    DESTINATION ${EYEHOST_INSTALL_CMAKEDIR})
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
    DESTINATION ${EYEHOST_INSTALL_CMAKEDIR})

# One Debian package holds the libraries, the headers and both kinds of package files: the
# libraries ship together and callers build against exactly the set they run with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME eyehost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Eye tracker host team")
set(CPACK_PACKAGE_CONTACT "Eye tracker host team <eyehost@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Host libraries of the head-mounted eye tracker: device module, device configuration, gaze smoothing, cloud client")
set(CPACK_PACKAGE_DESCRIPTION
    "libTesvion (device module loaded by the eye-tracking runtime host), libDevaro (device configuration), libGlidemere (gaze smoothing, eye selection, pupil-size normalisation) and libCorvane (cloud service client), with their headers, a CMake package (find_package(EyeHost)) and pkg-config files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# dpkg-shlibdeps names the run-time packages (libcurl4, libssl3, libjsoncpp25, libcrypto++8,
# libsqlite3-0, zlib1g, libstdc++6, ...) with the versions of the release the package is built on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installed tree, the examples built against it and the package, checked from a built tree.
# Both tests need every library built first, as `make test` does.
if(EYEHOST_BUILD_TESTS AND NOT WIN32)
    add_test(NAME public_headers
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-headers.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_CXX_COMPILER} clang++)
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
