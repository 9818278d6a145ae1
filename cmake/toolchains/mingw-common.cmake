# Shared part of the MinGW-w64 toolchains: include this after setting MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model of Debian's MinGW-w64, whose libstdc++ has std::thread (the
# win32 model's has not, in GCC 12); winpthreads comes with it and is linked in.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows hosts load the library by its plain name, proxsim.dll, without the "lib"
# that CMake's MinGW platform rules put in front. Those rules are read after this file,
# so the prefix is cleared in an override that CMake reads after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-names.cmake)

# The DLL must load on a machine that has nothing but the system's own DLLs, so the
# GCC runtime, the C++ runtime and winpthreads are linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine on the build machine.
find_program(PROXSIM_WINE NAMES wine)
if(PROXSIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROXSIM_WINE})
endif()
