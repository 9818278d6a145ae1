# The core: five subsystems built once as objects, linked into the shared library that
# hosts load (exporting only main3 and the C API) and into a static library for the
# test suite, the benchmarks and the command-line program.
set(PROXSIM_CORE_SOURCES
  src/run/sim_state.cpp
  src/run/exposure_run.cpp
  src/run/load_hook.cpp
  src/input/number_text.cpp
  src/input/input_sheet.cpp
  src/fresnel/fresnel_tables.cpp
  src/field/compute_field_reference.cpp
  src/field/compute_field.cpp
  src/platform/files.cpp
  src/output/number_format.cpp
  src/output/intensity_map.cpp
)
add_library(proxsim_objects OBJECT ${PROXSIM_CORE_SOURCES})
target_include_directories(proxsim_objects PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_compile_definitions(proxsim_objects PRIVATE PROXSIM_BUILDING_LIBRARY)
# The core is plain procedural code: keep it honest by building it without exceptions.
target_compile_options(proxsim_objects PRIVATE -fno-exceptions -fno-rtti)

add_library(proxsim SHARED $<TARGET_OBJECTS:proxsim_objects>)
set_target_properties(proxsim PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_libraries(proxsim PRIVATE m)
if(NOT WIN32)
  target_link_options(proxsim PRIVATE -Wl,--no-undefined)
endif()

add_library(proxsim_core STATIC $<TARGET_OBJECTS:proxsim_objects>)
target_include_directories(proxsim_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(proxsim_core PUBLIC m)
