# Cross build for s390x Linux with Debian's s390x-linux-gnu toolchain; the
# target's libraries (Highway, GoogleTest) come from Debian multiarch
# (tools/install-deps.sh --cross). Tests run under qemu-s390x; set QEMU_CPU to
# choose the emulated CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

# Target libraries and packages only from the multiarch directories; build
# tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu /usr/lib/s390x-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/s390x-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Test discovery and ctest run the binaries through the emulator. The
# target's loader and libraries are the multiarch ones (libc6:<arch> next to
# libhwy1:<arch>), so the emulator's prefix is the root; the cross
# toolchain's own older libc under /usr/s390x-linux-gnu must not be mixed
# with them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /)
