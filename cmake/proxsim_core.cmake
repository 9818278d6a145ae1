# The core: the subsystems under src/ built once as objects, linked into the shared
# library that hosts load (exporting only main3 and the C API) and into a static
# library for the test suite, the benchmarks and the command-line program.
file(GLOB_RECURSE PROXSIM_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
# Straightforward twins of the optimised kernels are built for the tests and benchmarks
# only, not into what hosts load.
list(FILTER PROXSIM_CORE_SOURCES EXCLUDE REGEX "_reference\\.cpp$")
# The study engine (studies, layouts, resist, the exact model, the film stack) is built by
# proxsim_study.cmake: it is
# ordinary C++ with exceptions, kept out of the sheet path's -fno-exceptions core.
list(FILTER PROXSIM_CORE_SOURCES EXCLUDE REGEX
  "/src/(definition|layout|source|mask|waves|engine|fresnel_model|exact|periodic|stack|resist|study)/")
add_library(proxsim_objects OBJECT ${PROXSIM_CORE_SOURCES})
target_include_directories(proxsim_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_compile_definitions(proxsim_objects PRIVATE PROXSIM_BUILDING_LIBRARY)
# The core is plain procedural code: keep it honest by building it without exceptions.
target_compile_options(proxsim_objects PRIVATE -fno-exceptions -fno-rtti)

include(${PROJECT_SOURCE_DIR}/cmake/proxsim_study.cmake)

add_library(proxsim SHARED $<TARGET_OBJECTS:proxsim_objects> ${PROXSIM_STUDY_OBJECTS})
set_target_properties(proxsim PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT WIN32)
  target_link_libraries(proxsim PRIVATE m)
  # Template instances from the standard headers (std::thread's) have default
  # visibility; the version script keeps them out of the export table too.
  target_link_options(proxsim PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/proxsim.map)
  set_target_properties(proxsim PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/proxsim.map)
endif()

add_library(proxsim_core STATIC $<TARGET_OBJECTS:proxsim_objects> ${PROXSIM_STUDY_OBJECTS})
target_include_directories(proxsim_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_compile_definitions(proxsim_core INTERFACE PROXSIM_STATIC)
if(NOT WIN32)
  target_link_libraries(proxsim_core PUBLIC m)
endif()

# SIMD kernels: the portable one is built for every target; on x86-64 (not Windows,
# where GCC does not align the stack for AVX spills) the AVX2 and AVX-512 ones are built
# with their instruction sets and chosen at run time by what the CPU offers.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  target_compile_definitions(proxsim_objects PRIVATE PROXSIM_HAVE_X86_KERNELS)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/field/field_kernel_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/field/field_kernel_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
endif()
find_package(Threads REQUIRED)
target_link_libraries(proxsim PRIVATE Threads::Threads ${PROXSIM_STUDY_LIBRARIES})
target_link_libraries(proxsim_core PUBLIC Threads::Threads ${PROXSIM_STUDY_LIBRARIES})
if(PROXSIM_STUDY)
  target_link_libraries(proxsim PRIVATE ZLIB::ZLIB)
  target_link_libraries(proxsim_core PUBLIC ZLIB::ZLIB)
endif()

add_library(proxsim_reference STATIC ${PROJECT_SOURCE_DIR}/src/field/compute_field_reference.cpp)
target_link_libraries(proxsim_reference PUBLIC proxsim_core)
# The exact Fresnel integrals' vector kernels, like the field's.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT WIN32)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/fresnel/fresnel_full_precision_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/fresnel/fresnel_full_precision_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
endif()
