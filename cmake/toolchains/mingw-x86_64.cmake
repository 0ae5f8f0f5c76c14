# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread needs). Everything is linked -static, so no
# libwinpthread, libgcc or libstdc++ DLL has to travel with our files.
#
#   cmake -S . -B build/win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KELMACC_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELMACC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELMACC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELMACC_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELMACC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The Wine that runs this build's programs in the tests (cmake/wine_tests.cmake).
set(KELMACC_WINE_BITS 64)
