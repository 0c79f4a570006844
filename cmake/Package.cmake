# `make package`: one Debian package holding the tool, its dictionary and man
# page, and the class library with its CMake package configuration.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dicom)
set(CPACK_PACKAGE_VERSION ${DICOM_VERSION})
set(CPACK_PACKAGE_CONTACT "dicom maintainers <dicom@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console tool and class library for testing and bridging DICOM network peers")
set(CPACK_PACKAGE_DESCRIPTION
  "C-ECHO, C-FIND and C-MOVE clients, a C-STORE sender, small C-ECHO and C-STORE servers, a forwarding gateway and a file viewer, with the DICOM upper-layer protocol library beneath them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
