# Small helpers, one per kind of target, so every library, test and benchmark is built the same way.

set(EYEHOST_WARNINGS -Wall -Wextra -Wpedantic -Werror)

if(WIN32)
    set(EYEHOST_PLATFORM_SUFFIX "_win")
else()
    set(EYEHOST_PLATFORM_SUFFIX "_posix")
endif()

# eyehost_checks: every program CTest and the demo run, with the libraries they load, and none of
# the timing programs. The sanitizer builds make only this target.
add_custom_target(eyehost_checks)

# eyehost_platform_source(<out-var> <path-stem>): appends <path-stem>_posix.cpp or
# <path-stem>_win.cpp, whichever fits the target platform.
function(eyehost_platform_source out_var stem)
    set(${out_var} ${${out_var}} "${stem}${EYEHOST_PLATFORM_SUFFIX}.cpp" PARENT_SCOPE)
endfunction()

# eyehost_library(<name> SOURCES ... [PUBLIC_INCLUDE dir] [LIBS ...]): a shipped shared library.
# Symbols are hidden unless the library's export macro marks them.
function(eyehost_library name)
    cmake_parse_arguments(ARG "" "PUBLIC_INCLUDE" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    string(TOUPPER "${name}" upper)
    target_compile_definitions(${name} PRIVATE ${upper}_BUILDING=1)
    if(ARG_PUBLIC_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    endif()
    if(ARG_LIBS)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    endif()
    if(WIN32)
        # Named as the callers load them: Tesvion.dll, not libTesvion.dll.
        set_target_properties(${name} PROPERTIES PREFIX "")
    else()
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# eyehost_target_path(<out-var> <target>): the path of a built target as the tests should open it,
# a generator expression for compile definitions. A cross-build's toolchain may put the drive the
# test runner shows the build machine's files on in front (EYEHOST_TEST_PATH_DRIVE).
function(eyehost_target_path out_var target)
    set(${out_var} "${EYEHOST_TEST_PATH_DRIVE}$<TARGET_FILE:${target}>" PARENT_SCOPE)
endfunction()

# eyehost_test(<name> SOURCES ... [LIBS ...]): a GoogleTest binary registered with CTest as one test.
# Each binary runs in its own process, so tests may change the current directory.
function(eyehost_test name)
    if(NOT EYEHOST_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    add_dependencies(eyehost_checks ${name})
endfunction()

# eyehost_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark binary under build/bench.
function(eyehost_benchmark name)
    if(NOT EYEHOST_BUILD_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

find_package(Threads REQUIRED)

# eyehost_exports_test(<library-target> <expected-symbols-file>): a CTest test, named
# <library-target>_exports, that fails unless the built library's exported dynamic symbols are
# exactly those listed in the file. List one demangled name per line as `nm -D -C` prints it
# ("FindDevice", "TesvionSample::~TesvionSample()", "vtable for TesvionSample"); # starts a
# comment. scripts/check-exports.sh does the comparison and skips the linker's markers and
# standard-library template instantiations. Example, in a library's tests/CMakeLists.txt:
#   eyehost_exports_test(Devaro ${CMAKE_CURRENT_SOURCE_DIR}/devaro.exports)
# A Windows DLL is read with the toolchain's objdump and checked against the same file; the script
# says how the two formats differ.
function(eyehost_exports_test target expected_file)
    if(NOT EYEHOST_BUILD_TESTS)
        return()
    endif()
    set(command bash ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh
        $<TARGET_FILE:${target}> ${expected_file})
    if(WIN32)
        set(command ${CMAKE_COMMAND} -E env "OBJDUMP=${CMAKE_OBJDUMP}" ${command})
    endif()
    add_test(NAME ${target}_exports COMMAND ${command})
    add_dependencies(eyehost_checks ${target})
endfunction()

# eyehost_syntax_test(<name> SOURCES ... [INCLUDES ...] [DEFINITIONS ...]): a CTest test that
# compiles each source with the project's compiler, language level and warnings, syntax only, for
# units whose dependencies are not there to build them for real.
function(eyehost_syntax_test name)
    if(NOT EYEHOST_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEFINITIONS" ${ARGN})
    set(command ${CMAKE_CXX_COMPILER} -fsyntax-only -std=c++${CMAKE_CXX_STANDARD} ${EYEHOST_WARNINGS})
    foreach(directory ${ARG_INCLUDES})
        list(APPEND command -I${directory})
    endforeach()
    foreach(definition ${ARG_DEFINITIONS})
        list(APPEND command -D${definition})
    endforeach()
    foreach(source ${ARG_SOURCES})
        get_filename_component(source "${source}" ABSOLUTE)
        list(APPEND command ${source})
    endforeach()
    add_test(NAME ${name} COMMAND ${command})
endfunction()
