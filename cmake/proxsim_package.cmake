# The Debian package, made by CPack from the install rules: `cpack -G DEB` in a build
# folder (scripts/package.sh configures one for the prefix /usr and runs it) writes
# proxsim_<version>_<arch>.deb. Its Depends come from the shared libraries the library
# and the program link (dpkg-shlibdeps), and it declares libproxsim.so.0 in a shlibs
# file with the ldconfig trigger, as Debian's library packages do.
if(WIN32)
  return()
endif()

set(PROXSIM_PACKAGE_CONTACT "proxsim developers <proxsim@localhost>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME proxsim)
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
set(CPACK_PACKAGE_DESCRIPTION "proxsim simulates proximity (gap) exposure in photolithography: the scalar
Fresnel fields of rectangular mask openings with complex transmissions, summed
over a partially collimated source, in a plane a given gap behind the mask.

This package holds the proxsim program (run, check and plot an input sheet),
the shared and static libraries with the C API header proxsim.h, the CMake
package and pkg-config file for hosts, the man page, the documentation and
example sheets.")
# Only what the install rules name goes in; no source package is offered.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
