# Read by CMake after its Windows-GNU platform rules (CMAKE_USER_MAKE_RULES_OVERRIDE):
# DLLs and their import libraries carry no "lib" prefix, so the library is proxsim.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
