# Cross-compiles for 64-bit Windows with Debian's mingw-w64:
#
#   cmake -S . -B build/win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KELMACC_MINGW_TRIPLET x86_64-w64-mingw32)
# The Wine that runs this build's programs in the tests (cmake/wine_tests.cmake).
set(KELMACC_WINE_BITS 64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
