# Small helpers, one per kind of target; every target of the tree is declared through one, so all
# are built the same way, with the warnings as errors.

set(EYEHOST_WARNINGS -Wall -Wextra -Wpedantic -Werror)

find_package(Threads REQUIRED)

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

# Hidden symbols unless an export macro marks them; a Windows DLL named as its callers load it
# (Tesvion.dll, not libTesvion.dll); nothing left undefined in a shared object.
function(_eyehost_shared_library name)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    if(WIN32)
        set_target_properties(${name} PROPERTIES PREFIX "")
    else()
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# eyehost_library(<name> SOURCES ... [PUBLIC_INCLUDE dir] [LIBS ...]): a shipped shared library.
# Symbols are hidden unless the library's export macro (<NAME>_BUILDING) marks them.
function(eyehost_library name)
    cmake_parse_arguments(ARG "" "PUBLIC_INCLUDE" "SOURCES;LIBS" ${ARGN})
    _eyehost_shared_library(${name} ${ARG_SOURCES})
    string(TOUPPER "${name}" upper)
    target_compile_definitions(${name} PRIVATE ${upper}_BUILDING=1)
    if(ARG_PUBLIC_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    # Every shipped library names the C library it runs on, even one that calls nothing in it by
    # itself (Devaro; Glidemere, whose exponential is its own): the linker drops unused libraries
    # (--as-needed, the default on Debian), and Debian expects every shared library to depend on
    # libc.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${name} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
    endif()
endfunction()

# eyehost_test_library(<name> SOURCES ... [LIBS ...]): a shared library that ships nowhere and is
# loaded at run time by the tests and the demo in place of another (the simulated tracking
# library, stubs with only some entry points). Built like a shipped one, so it is loaded the same way.
function(eyehost_test_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    _eyehost_shared_library(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# eyehost_static_library(<name> [OBJECT] [HIDDEN] SOURCES ... [PUBLIC_INCLUDE dir ...]
#                        [PRIVATE_INCLUDE dir ...] [PUBLIC_LIBS ...] [LIBS ...]): code compiled once
# and linked into other targets. OBJECT makes an object library, whose objects are always linked
# whole (e.g. replacements of the C library's functions); HIDDEN gives the objects the hidden
# symbol visibility of a shipped library they go into.
function(eyehost_static_library name)
    cmake_parse_arguments(ARG "OBJECT;HIDDEN" ""
        "SOURCES;PUBLIC_INCLUDE;PRIVATE_INCLUDE;PUBLIC_LIBS;LIBS" ${ARGN})
    if(ARG_OBJECT)
        add_library(${name} OBJECT ${ARG_SOURCES})
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    if(ARG_HIDDEN)
        set_target_properties(${name} PROPERTIES
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endif()
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE} PRIVATE ${ARG_PRIVATE_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_LIBS})
endfunction()

# eyehost_interface(<name> [INCLUDE dir ...] [LIBS ...] [DEFINITIONS ...] [OPTIONS ...]): nothing
# compiled, only what a target that links it gets: headers, definitions, compiler options.
function(eyehost_interface name)
    cmake_parse_arguments(ARG "" "" "INCLUDE;LIBS;DEFINITIONS;OPTIONS" ${ARGN})
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    target_compile_definitions(${name} INTERFACE ${ARG_DEFINITIONS})
    target_compile_options(${name} INTERFACE ${ARG_OPTIONS})
endfunction()

# eyehost_program(<name> SOURCES ... [LIBS ...]): a program that ships nowhere: a tool, the demo,
# a driver a test starts. The tests, benchmarks and fuzz targets below are programs too.
function(eyehost_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${EYEHOST_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# eyehost_target_path(<out-var> <target>): the path of a built target as the tests should open it,
# a generator expression for compile definitions. A cross-build's toolchain may put the drive the
# test runner shows the build machine's files on in front (EYEHOST_TEST_PATH_DRIVE).
function(eyehost_target_path out_var target)
    set(${out_var} "${EYEHOST_TEST_PATH_DRIVE}$<TARGET_FILE:${target}>" PARENT_SCOPE)
endfunction()

# eyehost_test(<name> SOURCES ... [LIBS ...]): a GoogleTest binary registered with CTest as one test.
# Each binary runs in its own process, so tests may change the current directory.
# Like the export checks, declared only in the tests/ folders, added with EYEHOST_BUILD_TESTS.
function(eyehost_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    eyehost_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    add_dependencies(eyehost_checks ${name})
endfunction()

# eyehost_benchmark(<name> SOURCES ... [LIBS ...] [PLAIN]): a program under build/bench that
# `make bench` runs: a Google Benchmark program, or with PLAIN one that measures in its own way
# and takes no benchmark arguments. Each is listed in build/bench/benchmarks.list
# (eyehost_write_benchmark_list), which scripts/run-benchmarks.sh reads.
function(eyehost_benchmark name)
    cmake_parse_arguments(ARG "PLAIN" "" "SOURCES;LIBS" ${ARGN})
    if(ARG_PLAIN)
        set(kind plain)
    else()
        set(kind google)
        list(APPEND ARG_LIBS benchmark::benchmark)
    endif()
    eyehost_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY EYEHOST_BENCHMARKS "${kind} $<TARGET_FILE:${name}>")
endfunction()

# eyehost_write_benchmark_list(): writes build/bench/benchmarks.list, one declared benchmark a line:
# its kind (google or plain), a space, the path of the built program.
function(eyehost_write_benchmark_list)
    get_property(entries GLOBAL PROPERTY EYEHOST_BENCHMARKS)
    list(JOIN entries "\n" content)
    file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/bench/benchmarks.list" CONTENT "${content}\n")
endfunction()

# eyehost_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer program, part of the `fuzzers` target.
# The libraries' objects are compiled with -fsanitize=fuzzer-no-link (coverage only) by the
# fuzzing tree's flags; only the programs link libFuzzer's main.
function(eyehost_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    eyehost_program(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzzers)
        add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
endfunction()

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
