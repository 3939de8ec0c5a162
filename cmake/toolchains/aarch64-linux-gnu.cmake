# Cross build for aarch64 Linux with Debian's aarch64-linux-gnu toolchain; the
# target's libraries (Highway, GoogleTest) come from Debian multiarch
# (tools/install-deps.sh --cross). Tests run under qemu-aarch64; set QEMU_CPU to
# choose the emulated CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Target libraries and packages only from the multiarch directories; build
# tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Test discovery and ctest run the binaries through the emulator. The
# target's loader and libraries are the multiarch ones (libc6:<arch> next to
# libhwy1:<arch>), so the emulator's prefix is the root; the cross
# toolchain's own older libc under /usr/aarch64-linux-gnu must not be mixed
# with them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
