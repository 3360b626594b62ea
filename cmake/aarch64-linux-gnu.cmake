# Cross build for Linux on arm64 (aarch64) with Debian's cross compiler
# (packages g++-aarch64-linux-gnu, libc6-dev-arm64-cross), its programs run
# on this machine under qemu-user:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORVEL_ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUORVEL_ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_ARM64_TRIPLE}-g++)

# Headers and libraries for arm64 come from the cross tree only; tools that
# run during the build (python3) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would hand out the build machine's x86-64 libraries (FFmpeg,
# OpenImageIO); look only where arm64 ones would be, so the tools build
# without them.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# CTest and GoogleTest's case discovery start every arm64 program through
# qemu, with the cross tree as the guest's root for its loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${QUORVEL_ARM64_TRIPLE})
