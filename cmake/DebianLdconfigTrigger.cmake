# Run by cpack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS), with
# CPACK_PACKAGE_FILES naming them. CPack adds a postinst and a postrm that call ldconfig to every
# package holding a shared library below /usr/lib, and offers no setting to leave them out; the
# library packages ask for dpkg's ldconfig trigger instead (their "triggers" control file) and
# need no maintainer script at all, so theirs are taken out and each is rebuilt with dpkg-deb.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
    endif()
    if(EXISTS "${tree}/DEBIAN/triggers")
        foreach(script postinst postrm)
            if(EXISTS "${tree}/DEBIAN/${script}")
                file(REMOVE "${tree}/DEBIAN/${script}")
            endif()
        endforeach()
        execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
            OUTPUT_QUIET RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-deb cannot rebuild ${package}")
        endif()
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
