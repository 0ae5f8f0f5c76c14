# Writes THIRD-PARTY-NOTICES.txt, the notices of what kelmacclib.dll links
# statically (-static, cmake/toolchains/mingw-common.cmake), from the
# copyright files of the Debian packages the build takes those libraries
# from:
#   the mingw-w64 runtime (the C runtime's startup code, libmingwex, the
#   import libraries) and winpthreads    mingw-w64-ARCH-dev
#   libgcc and libstdc++                   g++-mingw-w64-ARCH-posix: GPL 3
#                                          with the GCC Runtime Library
#                                          Exception 3.1, and the GPL's text
#
#   cmake -DMINGW_COPYRIGHT=FILE -DGCC_COPYRIGHT=FILE -DGPL3=FILE
#         -DOUTPUT=FILE -P notices.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input MINGW_COPYRIGHT GCC_COPYRIGHT GPL3)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "notices.cmake: ${input} \"${${input}}\" does not exist")
  endif()
endforeach()

file(READ "${MINGW_COPYRIGHT}" mingw)
file(READ "${GCC_COPYRIGHT}" gcc)
file(READ "${GPL3}" gpl3)

# section TEXT FIRST LAST VARIABLE: TEXT from the line starting FIRST to the
# end of the line holding LAST.
function(section text first last variable)
  string(FIND "${text}" "${first}" start)
  if(start LESS 0)
    message(FATAL_ERROR "notices.cmake: \"${first}\" is not in ${GCC_COPYRIGHT}")
  endif()
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${last}" end)
  if(end LESS 0)
    message(FATAL_ERROR "notices.cmake: \"${last}\" is not in ${GCC_COPYRIGHT}")
  endif()
  string(LENGTH "${last}" length)
  math(EXPR end "${end} + ${length}")
  string(SUBSTRING "${rest}" 0 ${end} part)
  set(${variable} "${part}" PARENT_SCOPE)
endfunction()
section("${gcc}" "GCC is free software" "- libvtv" gcc_licence)
section("${gcc}" "GCC RUNTIME LIBRARY EXCEPTION"
  "requirements of the license of GCC." gcc_exception)

set(rule "================================================================================")
file(WRITE "${OUTPUT}" "Notices of the libraries kelmacclib.dll holds

kelmacclib.dll is built with the mingw-w64 GCC toolchain and linked
statically: it holds parts of these libraries, whose licences follow.

  1. the mingw-w64 runtime (its C runtime startup code and libmingwex)
     and winpthreads, the POSIX threads library of mingw-w64;
  2. libgcc and libstdc++ of GCC, under the GNU General Public License,
     version 3, with the GCC Runtime Library Exception, version 3.1.

kelmacc itself is under the MIT licence (LICENSE.txt beside this file).

${rule}
1. The mingw-w64 runtime and winpthreads
   (the copyright file of Debian's package of them, as it stands)
${rule}

${mingw}
${rule}
2. libgcc and libstdc++ of GCC
   (from the copyright file of Debian's package of them)
${rule}

${gcc_licence}

${gcc_exception}

${rule}
The GNU General Public License, version 3
${rule}

${gpl3}")
