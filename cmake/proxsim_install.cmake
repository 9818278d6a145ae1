# Installing proxsim as other libraries install: `cmake --install build --prefix P` puts
# the libraries, the public headers, the program, its man page, the docs and the examples
# in their GNU places; a CMake package (find_package(proxsim)) and a pkg-config file
# describe the libraries to hosts. Tests, benchmarks and fuzzers have no install rules.
#
# Nothing installed records the build tree or the prefix it was configured for: the CMake
# package finds itself relative to its own folder and the pkg-config file relative to its
# own place, so an installed tree can be moved or unpacked anywhere.
#
# Included from the top-level CMakeLists.txt once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# --- the targets hosts link ---------------------------------------------------------
# Hosts see only include/: the shared library under its own name, the static one as
# proxsim::proxsim_static (it keeps its file name libproxsim_core.a, which the Windows
# host build links by path). The aliases give projects that embed proxsim with
# add_subdirectory the same names as find_package does.
target_include_directories(proxsim PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(proxsim_core PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(proxsim_core PROPERTIES EXPORT_NAME proxsim_static)
if(NOT TARGET proxsim::proxsim)
  add_library(proxsim::proxsim ALIAS proxsim)
  add_library(proxsim::proxsim_static ALIAS proxsim_core)
endif()

option(PROXSIM_INSTALL "Generate the install rules and the Debian package" ${PROXSIM_MASTER_PROJECT})
if(NOT PROXSIM_INSTALL)
  return()
endif()

# --- the libraries -----------------------------------------------------------------
# Libraries the exported targets need from the system, beyond what the shared library
# resolves itself. Each entry is the argument list of one find_dependency() call in the
# installed package, for example "BLAS" or "tomlplusplus CONFIG". Append from anywhere
# before this file runs:
#   set_property(GLOBAL APPEND PROPERTY PROXSIM_PACKAGE_DEPENDENCIES "tomlplusplus CONFIG")
# Every imported target in the static library's link interface must be found here, or a
# host linking proxsim::proxsim_static fails at configure time. pkg-config modules whose
# headers the public headers include go to PROXSIM_PKG_CONFIG_REQUIRES_PRIVATE.
set_property(GLOBAL APPEND PROPERTY PROXSIM_PACKAGE_DEPENDENCIES Threads)
get_property(proxsim_package_dependencies GLOBAL PROPERTY PROXSIM_PACKAGE_DEPENDENCIES)
list(REMOVE_DUPLICATES proxsim_package_dependencies)
get_property(proxsim_pc_requires_private GLOBAL PROPERTY PROXSIM_PKG_CONFIG_REQUIRES_PRIVATE)

set(PROXSIM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/proxsim)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS proxsim proxsim_core EXPORT proxsim_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Everything under include/ is public by design (the C API in proxsim.h, the study
# engine's C++ interface under proxsim/); the subsystems' own headers under src/ never
# are. The folder is read at install time, so new headers need no edit.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

# --- the CMake package -------------------------------------------------------------
install(EXPORT proxsim_targets NAMESPACE proxsim:: FILE proxsimTargets.cmake
  DESTINATION ${PROXSIM_INSTALL_CMAKEDIR})
set(PROXSIM_FIND_DEPENDENCIES "")
foreach(dependency IN LISTS proxsim_package_dependencies)
  string(APPEND PROXSIM_FIND_DEPENDENCIES "find_dependency(${dependency})\n")
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/proxsimConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/proxsimConfig.cmake
  INSTALL_DESTINATION ${PROXSIM_INSTALL_CMAKEDIR})
# 0.x releases stay compatible with each other until the major number moves.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/proxsimConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/proxsimConfig.cmake
  ${PROJECT_BINARY_DIR}/package/proxsimConfigVersion.cmake
  DESTINATION ${PROXSIM_INSTALL_CMAKEDIR})

# --- pkg-config --------------------------------------------------------------------
# It describes the shared library, which resolves its own dependencies (hosts that want
# the static one link proxsim::proxsim_static). The prefix is found from the .pc file's
# own folder (${pcfiledir}), as Meson's relocatable pkg-config files do, so the file
# holds no absolute path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "proxsim: CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be "
    "relative to the prefix for a relocatable install (got ${CMAKE_INSTALL_LIBDIR}, ${CMAKE_INSTALL_INCLUDEDIR})")
endif()
file(RELATIVE_PATH PROXSIM_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PROXSIM_PC_TO_PREFIX "${PROXSIM_PC_TO_PREFIX}")
set(PROXSIM_PC_REQUIRES_PRIVATE "")
if(proxsim_pc_requires_private)
  list(JOIN proxsim_pc_requires_private ", " proxsim_pc_requires_private)
  set(PROXSIM_PC_REQUIRES_PRIVATE "Requires.private: ${proxsim_pc_requires_private}\n")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/proxsim.pc.in ${PROJECT_BINARY_DIR}/package/proxsim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/proxsim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- the program and its man page --------------------------------------------------
if(TARGET proxsim_cli)
  install(TARGETS proxsim_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # proxsim(1) is made from the program's own --help texts at build time, so the page
  # and the program cannot disagree. It needs to run the program, hence not when
  # cross-building.
  if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
    set(proxsim_man_default ON)
  else()
    set(proxsim_man_default OFF)
  endif()
  option(PROXSIM_MAN "Generate and install the man page proxsim(1) with help2man" ${proxsim_man_default})
  if(PROXSIM_MAN)
    find_program(PROXSIM_HELP2MAN help2man)
    find_program(PROXSIM_GZIP gzip)
    if(NOT PROXSIM_HELP2MAN OR NOT PROXSIM_GZIP)
      message(FATAL_ERROR "proxsim: the man page needs help2man and gzip (Debian: help2man, gzip; "
        "scripts/setup.sh installs them), or configure with -DPROXSIM_MAN=OFF")
    endif()
    set(proxsim_man_page ${PROJECT_BINARY_DIR}/man/proxsim.1.gz)
    add_custom_command(OUTPUT ${proxsim_man_page}
      COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/proxsim_man.sh ${PROXSIM_HELP2MAN} ${PROXSIM_GZIP}
        $<TARGET_FILE:proxsim_cli> ${proxsim_man_page}
      DEPENDS proxsim_cli ${PROJECT_SOURCE_DIR}/cmake/proxsim_man.sh
      COMMENT "Generating the man page proxsim(1) from proxsim --help"
      VERBATIM)
    add_custom_target(proxsim_man ALL DEPENDS ${proxsim_man_page})
    install(FILES ${proxsim_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# --- documentation and examples ----------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
# The sheets, study files, layouts and the scripts that write them: maps and pictures
# left in examples/ by earlier runs stay behind. Every example folder holds one of these,
# so none is installed empty.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "IN_FM.txt" PATTERN "*.md" PATTERN "*.toml" PATTERN "*.gds" PATTERN "*.py")
# The copyright file Debian policy asks of every package, in the package's doc folder.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${PROJECT_SOURCE_DIR}/cmake/proxsim_package.cmake)
