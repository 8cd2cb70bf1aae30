# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model lacks in GCC 12.
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Console programs that carry their runtime with them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The minimal static Qt that scripts/build-qt-windows builds, once it is there: CMake finds it
# beside MinGW's own files, with the host's moc, rcc and uic, and the window is built too.
if(DEFINED ENV{HOLVANE_CACHE})
  set(HOLVANE_WINDOWS_QT "$ENV{HOLVANE_CACHE}/qt-6.4.2-mingw-static")
else()
  set(HOLVANE_WINDOWS_QT "$ENV{HOME}/.cache/holvane/qt-6.4.2-mingw-static")
endif()
if(EXISTS "${HOLVANE_WINDOWS_QT}/holvane-key")
  list(APPEND CMAKE_FIND_ROOT_PATH "${HOLVANE_WINDOWS_QT}")
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
else()
  unset(HOLVANE_WINDOWS_QT)
endif()
