# Install rules: the tool, its dictionary and man page, and the class library
# (static libraries, headers under include/dicom/<layer>/, a CMake package
# configuration exporting dicom::model, dicom::net, dicom::codec, dicom::ul).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DICOM_VERSION 1.0.0)
set(DICOM_INSTALL_DICTIONARY ${CMAKE_INSTALL_DATADIR}/dicom/dd.txt)
set(DICOM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dicom)

# The installed tool finds its dictionary relative to its own location.
file(RELATIVE_PATH dicom_dictionary_from_bin
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${DICOM_INSTALL_DICTIONARY})
target_compile_definitions(dicom_app PRIVATE DICOM_DICTIONARY_FROM_BIN="${dicom_dictionary_from_bin}")
# A tool run from its build tree finds the dictionary of the sources it was built from.
set_source_files_properties(${PROJECT_SOURCE_DIR}/app/DictionaryPath.cpp PROPERTIES COMPILE_DEFINITIONS
  "DICOM_BUILD_TREE=\"${PROJECT_BINARY_DIR}\";DICOM_SOURCE_TREE=\"${PROJECT_SOURCE_DIR}\"")

# `make install` runs the install step alone; the Makefile builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(dicom_library_layers model net codec ul)
foreach(layer ${dicom_library_layers})
  # The source root stands for the build tree only; installed, the headers sit under include/dicom.
  get_target_property(dicom_includes dicom_${layer} INTERFACE_INCLUDE_DIRECTORIES)
  list(REMOVE_ITEM dicom_includes ${PROJECT_SOURCE_DIR})
  list(APPEND dicom_includes
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>" "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/dicom>")
  set_target_properties(dicom_${layer} PROPERTIES
    EXPORT_NAME ${layer} INTERFACE_INCLUDE_DIRECTORIES "${dicom_includes}")
  add_library(dicom::${layer} ALIAS dicom_${layer})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dicom/${layer} COMPONENT library
    FILES_MATCHING PATTERN "*.h"
    # Headers only the library's own sources include are not installed.
    REGEX "/(ParseSupport|FileInput|SocketAddress)\\.h$" EXCLUDE)
  install(TARGETS dicom_${layer} EXPORT dicomTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
endforeach()

install(TARGETS dicom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/dd.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/dicom COMPONENT tool)

# Installed documents are compressed as Debian wants them (gzip -9n, see Gzip.cmake).
function(dicom_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake VERBATIM)
endfunction()
dicom_gzip(${PROJECT_SOURCE_DIR}/docs/dicom.1 ${CMAKE_BINARY_DIR}/doc/dicom.1.gz)
add_custom_target(dicom_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/dicom.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/dicom.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
# The library's reference and its examples, beside the other documents: the
# example sources build against the installed package as they are.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT library)
# The HTML reference, when make_doc.sh built it (make installables does where doxygen is).
install(DIRECTORY ${CMAKE_BINARY_DIR}/doc/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html COMPONENT library OPTIONAL)

# Everything the install and the package take, and nothing else (no tests, no
# benchmarks): `make install` and `make package` build this target alone.
add_custom_target(dicom_installables)
add_dependencies(dicom_installables dicom dicom_manpage)

install(EXPORT dicomTargets NAMESPACE dicom:: DESTINATION ${DICOM_INSTALL_CMAKEDIR} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dicomConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dicomConfig.cmake
  INSTALL_DESTINATION ${DICOM_INSTALL_CMAKEDIR}
  PATH_VARS DICOM_INSTALL_DICTIONARY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dicomConfigVersion.cmake
  VERSION ${DICOM_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dicomConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/dicomConfigVersion.cmake
  DESTINATION ${DICOM_INSTALL_CMAKEDIR} COMPONENT library)
