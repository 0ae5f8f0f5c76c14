# What both mingw-w64 toolchain files share; they set CMAKE_SYSTEM_PROCESSOR,
# KELMACC_MINGW_TRIPLET and KELMACC_WINE_BITS, then include this file.
# Debian's posix thread model is the one std::thread needs. Everything is
# linked -static, so no libwinpthread, libgcc or libstdc++ DLL has to travel
# with our files.
set(CMAKE_SYSTEM_NAME Windows)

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
