# Cross-compiles for 32-bit Windows with Debian's mingw-w64:
#
#   cmake -S . -B build/win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KELMACC_MINGW_TRIPLET i686-w64-mingw32)
# The Wine that runs this build's programs in the tests (cmake/wine_tests.cmake).
set(KELMACC_WINE_BITS 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
