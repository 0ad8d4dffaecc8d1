# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, so that std::thread
# and std::mutex work), its programs run under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# `make test-windows` does this, builds and runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(EYEHOST_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EYEHOST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EYEHOST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EYEHOST_MINGW_TRIPLE}-windres)

# Headers and libraries only from the target's own tree and, when given, the prefix of the
# cloud client's dependencies that scripts/build-windows-deps.sh builds (EYEHOST_WINDOWS_DEPS);
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${EYEHOST_MINGW_TRIPLE} ${EYEHOST_WINDOWS_DEPS})
# The prefix reaches the checks CMake compiles on its own (try_compile) as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EYEHOST_WINDOWS_DEPS)
if(EYEHOST_WINDOWS_DEPS)
    # pkg-config reads that prefix's files only, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} "${EYEHOST_WINDOWS_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(OPENSSL_ROOT_DIR "${EYEHOST_WINDOWS_DEPS}")
    set(OPENSSL_USE_STATIC_LIBS ON)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's run-time libraries (libstdc++, libgcc, winpthreads) are linked into every DLL and
# program: each binary then depends only on system DLLs, as a DLL dropped into a host's folder
# must, and nothing has to be copied next to the tests for wine to find it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run under wine. Debian installs its 64-bit loader outside PATH.
find_program(EYEHOST_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(EYEHOST_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${EYEHOST_WINE64})
endif()
# Wine shows the build machine's root as drive Z:. Paths of built files handed to the tests get
# this drive, so they stay valid after a test changes to a directory on another drive.
set(EYEHOST_TEST_PATH_DRIVE "Z:")

# zlib (Debian's libz-mingw-w64-dev, for the simulator's image test) linked in as well, for the
# same reason.
set(ZLIB_USE_STATIC_LIBS ON)
