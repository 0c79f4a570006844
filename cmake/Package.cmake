# `make package`: one Debian package holding the tool, its dictionary and man
# page, and the class library with its CMake package configuration.

# Who answers for the package and where it lives: neutral placeholders until
# the project has its own; every field and document below takes them from here.
set(DICOM_MAINTAINER "dicom developers <dicom@example.org>" CACHE STRING "Package maintainer, name <address>")
set(DICOM_HOMEPAGE "https://example.org/dicom" CACHE STRING "Project homepage")

# The package's documents, as Debian wants them under /usr/share/doc/dicom: a
# machine-readable copyright file and the compressed changelog of a native package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
dicom_gzip(${CMAKE_BINARY_DIR}/doc/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(dicom_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_dependencies(dicom_installables dicom_package_docs)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dicom)
set(CPACK_PACKAGE_VERSION ${DICOM_VERSION})
set(CPACK_PACKAGE_CONTACT "${DICOM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DICOM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DICOM_HOMEPAGE}")
# The first line is the synopsis; CPack sets the others one space in and
# turns the empty line into the paragraph mark. Lines stay under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "console tool and class library for testing DICOM network peers
dicom tests, probes and bridges DICOM peers (archives, modalities,
workstations, printers): C-ECHO, C-FIND and C-MOVE clients, a C-STORE
sender, small C-ECHO and C-STORE servers, a forwarding gateway that relays
associations to one remote peer, and a viewer that lists DICOM files.

The package also holds the DICOM network class library beneath the tool
(upper-layer protocol, implicit and explicit VR codecs, data set model and
data dictionary) as static libraries, headers and a CMake package
configuration.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's libssl comes with the shared-library dependencies; the static
# libraries' users link OpenSSL themselves (the CMake configuration finds it).
if(DICOM_TLS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl-dev (>= 3)")
endif()
# Strips the tool only: install(TARGETS) never strips a static library.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
