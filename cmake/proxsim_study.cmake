# The study engine: whole layouts, spectra, shaped sources and large maps, planned once and
# run from any number of threads (src/study), with the layout-file reader (src/layout) and
# the resist measurements (src/resist). Reentrant, allocating, ordinary C++ with exceptions
# that stop at the C boundary. Built into the same libraries as the sheet path; not part of
# the Windows DLL that spreadsheet hosts load.
set(PROXSIM_STUDY_DEFAULT ON)
if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(PROXSIM_STUDY_DEFAULT OFF)
endif()
option(PROXSIM_STUDY "Build the study engine" ${PROXSIM_STUDY_DEFAULT})
set(PROXSIM_STUDY_OBJECTS "")
if(NOT PROXSIM_STUDY)
  return()
endif()

# The study's rooms, from the ground up: the definition and its readers, the layout files,
# the source's directions, the mask as both engines see it, plane waves, the face every
# engine offers, the engines (Fresnel, exact, periodic), the film stack, what prints, and
# the plan that chooses the engine and runs it.
set(PROXSIM_STUDY_ROOMS definition layout source mask waves engine fresnel_model exact periodic stack resist study)
set(PROXSIM_STUDY_GLOBS "")
foreach(room ${PROXSIM_STUDY_ROOMS})
  list(APPEND PROXSIM_STUDY_GLOBS ${PROJECT_SOURCE_DIR}/src/${room}/*.cpp)
endforeach()
file(GLOB_RECURSE PROXSIM_STUDY_SOURCES CONFIGURE_DEPENDS ${PROXSIM_STUDY_GLOBS})
list(FILTER PROXSIM_STUDY_SOURCES EXCLUDE REGEX "_reference\\.cpp$")
add_library(proxsim_study_objects OBJECT ${PROXSIM_STUDY_SOURCES})
target_include_directories(proxsim_study_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_compile_definitions(proxsim_study_objects PRIVATE PROXSIM_BUILDING_LIBRARY)

# toml++ (Debian libtomlplusplus-dev), header-only here.
find_path(PROXSIM_TOMLPP_INCLUDE toml++/toml.h REQUIRED)
target_include_directories(proxsim_study_objects SYSTEM PRIVATE ${PROXSIM_TOMLPP_INCLUDE})
# Boost.Math's root finders (Debian libboost-dev), header-only.
find_package(Boost 1.74 REQUIRED)
target_link_libraries(proxsim_study_objects PRIVATE Boost::headers)

# FFTW (Debian libfftw3-dev) for the exact model's transforms, double precision.
find_path(PROXSIM_FFTW_INCLUDE fftw3.h REQUIRED)
find_library(PROXSIM_FFTW_LIBRARY fftw3 REQUIRED)
target_include_directories(proxsim_study_objects SYSTEM PRIVATE ${PROXSIM_FFTW_INCLUDE})
set(PROXSIM_STUDY_LIBRARIES ${PROXSIM_FFTW_LIBRARY})

# Vector kernels of the study engine, chosen at run time by what the CPU offers; each has
# a straightforward twin (the _portable file) with the same bits.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_compile_definitions(proxsim_study_objects PRIVATE PROXSIM_HAVE_X86_KERNELS)
  foreach(source ${PROXSIM_STUDY_SOURCES})
    if(source MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512dq;-mfma;-mavx2")
    elseif(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    endif()
  endforeach()
endif()
find_package(Threads REQUIRED)
target_link_libraries(proxsim_study_objects PUBLIC Threads::Threads)
# zlib (Debian zlib1g-dev) inflates gzip-compressed layouts (.gds.gz). The libraries that
# take the study objects link it themselves (cmake/proxsim_core.cmake).
find_package(ZLIB REQUIRED)
target_link_libraries(proxsim_study_objects PRIVATE ZLIB::ZLIB)
set_property(GLOBAL APPEND PROPERTY PROXSIM_PACKAGE_DEPENDENCIES ZLIB)
set(PROXSIM_STUDY_OBJECTS $<TARGET_OBJECTS:proxsim_study_objects>)
