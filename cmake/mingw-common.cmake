# Cross build for Windows with Debian's mingw-w64, for the processor that
# the including toolchain file names in vp_mingw_processor. The -posix
# compilers carry std::thread and std::mutex; -static lets every program run
# alone, without the compiler's DLLs beside it. ctest runs them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${vp_mingw_processor})
set(vp_mingw ${vp_mingw_processor}-w64-mingw32)
set(CMAKE_C_COMPILER ${vp_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vp_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vp_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${vp_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
