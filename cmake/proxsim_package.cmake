# The Debian packages, made by CPack from the install rules: `cpack -G DEB` in a build
# folder (scripts/package.sh configures one for the prefix /usr and runs it) writes
# proxsim_<version>_<arch>.deb from the install rules without a component, and
# python3-proxsim_<version>_<arch>.deb from the component python (the module for the
# interpreter it was built for, Debian's python3). Their Depends come from the shared
# libraries they link (dpkg-shlibdeps); proxsim declares libproxsim.so.0 in a shlibs
# file with the ldconfig trigger, as Debian's library packages do. The module carries
# the engine itself (it links the static core), so it does not depend on proxsim.
if(WIN32)
  return()
endif()

set(PROXSIM_PACKAGE_CONTACT "proxsim developers <proxsim@localhost>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME proxsim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME proxsim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PROXSIM_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "proximity-exposure intensity maps by scalar Fresnel diffraction")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The long description under the summary; CPack indents it as the control file wants.
# Each package's description names its contents; the program's subcommands are those of `proxsim
# --help` (the install stage of CI checks that every one is named).
set(proxsim_package_about "proxsim simulates proximity (gap) exposure in photolithography: the scalar
Fresnel fields of mask openings with complex transmissions, summed over a
partially collimated source and a spectrum, in a plane a given gap behind the
mask.")
# CPack puts the summary above each package's description.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${proxsim_package_about}

This package holds the proxsim program with its subcommands run, check and plot
(an input sheet: simulate it, list what it takes and its traps, draw a map),
study (a study file: whole masks and GDSII layouts, spectra, shaped sources,
gap lists, resist and CD measurements) and layout (what a GDSII layout holds:
cells, layers, extents); the shared and static libraries with the C API header
proxsim.h and the study engine's C++ headers, the CMake package and pkg-config
file for hosts, the man page, the documentation, and example sheets, study
files and layouts.")
set(CPACK_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION}")
get_property(proxsim_python_version GLOBAL PROPERTY PROXSIM_PYTHON_VERSION)
if(TARGET _proxsim AND proxsim_python_version)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-proxsim)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The extension is built for one interpreter version, as Debian's own python3-*
  # extension packages are.
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1.\\2" proxsim_python_this "${proxsim_python_version}")
  string(REGEX MATCH "[0-9]+$" proxsim_python_minor "${proxsim_python_version}")
  math(EXPR proxsim_python_next "${proxsim_python_minor} + 1")
  string(REGEX REPLACE "[0-9]+$" "${proxsim_python_next}" proxsim_python_next "${proxsim_python_version}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${proxsim_python_this}), python3 (<< ${proxsim_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-xarray, python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${proxsim_package_about}

This package holds the Python module proxsim for Debian's python3: studies from study
files or built in Python, run with the GIL released, results as numpy arrays,
sweeps over variants (with Dask where it is installed), pictures and outputs
as the proxsim program writes them. The engine is built into the module.")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-proxsim COMPONENT python EXCLUDE_FROM_ALL)
endif()
# Only what the install rules name goes in; no source package is offered.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
