# Cross-compiling the Windows program with clang and lld for the MinGW-w64
# target, its resources with llvm-rc, which reads resource scripts as rc.exe
# does. The headers and import libraries are MinGW-w64's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TOOLCHAIN_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_TARGET})
set(CMAKE_RC_COMPILER llvm-rc)

# clang does not find the runtime of Debian's MinGW-w64 GCC by itself.
file(GLOB TOOLCHAIN_GCC_LIBS /usr/lib/gcc/${TOOLCHAIN_TARGET}/*-win32)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${TOOLCHAIN_GCC_LIBS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -L${TOOLCHAIN_GCC_LIBS}")
# llvm-rc preprocesses with a clang of its own, which needs the platform headers named.
set(CMAKE_RC_FLAGS_INIT "-I /usr/${TOOLCHAIN_TARGET}/include")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
