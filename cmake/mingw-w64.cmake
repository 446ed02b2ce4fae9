# Cross build of the Windows console programs with Debian's mingw-w64.
# The target is the 32-bit one (i686-w64-mingw32, g++-mingw-w64-i686-posix)
# unless SELVADUR_MINGW_TARGET names x86_64-w64-mingw32: a machine whose
# kernel runs no 32-bit programs can still run the 64-bit build under wine64.
# The posix threads variant, because the win32 variant of GCC 12 has no
# std::thread or std::mutex. Linked statically: a dynamic build needs the
# compiler's DLLs beside the .exe and without them dies with no message.
set(SELVADUR_MINGW_TARGET "i686-w64-mingw32" CACHE STRING "mingw-w64 target triplet")
set(CMAKE_SYSTEM_NAME Windows)
if(SELVADUR_MINGW_TARGET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
endif()

set(CMAKE_C_COMPILER ${SELVADUR_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SELVADUR_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${SELVADUR_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SELVADUR_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
