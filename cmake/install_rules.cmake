# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Install rules of everything but the tools (which install themselves, with their
# manual pages): the library, the SEL library when it is ours, the interfaces for
# callers of the environment module, and the object-manager files.
include(CMakePackageConfigHelpers)

set(RLP_CMAKE_PACKAGE cmpiIPMI_RecordLogProvider)
set(RLP_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${RLP_CMAKE_PACKAGE})
set(RLP_DATA_DIR ${CMAKE_INSTALL_DATADIR}/cmpiIPMI_RecordLogProvider)

# The library, with its unversioned name in the runtime component: the object manager
# opens libcmpiIPMI_RecordLogProvider.so.
install(TARGETS cmpiIPMI_RecordLogProvider EXPORT ${RLP_CMAKE_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT ${RLP_COMPONENT_RUNTIME} NAMELINK_COMPONENT ${RLP_COMPONENT_RUNTIME})
rlp_install_without_runpath(cmpiIPMI_RecordLogProvider
  DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${RLP_COMPONENT_RUNTIME})

# The SEL library the provider links, when it is one of ours; nothing with RLP_SEL_LIBRARY.
rlp_linked_sel_library(RLP_INSTALLED_SEL)
if(RLP_INSTALLED_SEL)
  # Only the run-time file: nothing links against a SEL library of ours but the provider.
  install(TARGETS ${RLP_INSTALLED_SEL} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT ${RLP_COMPONENT_SEL} NAMELINK_SKIP)
endif()

# For callers of the environment module: the header, a CMake package and a pkg-config file.
install(FILES include/fw_env.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT ${RLP_COMPONENT_DEVELOPMENT})
install(EXPORT ${RLP_CMAKE_PACKAGE}Targets NAMESPACE ${RLP_CMAKE_PACKAGE}::
        DESTINATION ${RLP_CMAKE_PACKAGE_DIR} COMPONENT ${RLP_COMPONENT_DEVELOPMENT})
configure_package_config_file(cmake/package-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/${RLP_CMAKE_PACKAGE}Config.cmake
  INSTALL_DESTINATION ${RLP_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${RLP_CMAKE_PACKAGE}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${RLP_CMAKE_PACKAGE}Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/${RLP_CMAKE_PACKAGE}ConfigVersion.cmake
        DESTINATION ${RLP_CMAKE_PACKAGE_DIR} COMPONENT ${RLP_COMPONENT_DEVELOPMENT})
# The pkg-config file names absolute directories, so it is written at install time, for
# the prefix actually used (cmake --install --prefix may differ from the configured one).
install(CODE "
  set(RLP_PC_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/cmake/pkgconfig.pc.in\")
  set(RLP_PC_NAME \"${RLP_CMAKE_PACKAGE}\")
  set(RLP_PC_VERSION \"${PROJECT_VERSION}\")
  set(RLP_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(RLP_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")"
  COMPONENT ${RLP_COMPONENT_DEVELOPMENT})

# Object-manager files: the class, the qualifier declarations it uses (for object
# managers without the CIM schema) and the provider registration.
install(FILES deploy/IPMI_RecordLog.mof deploy/IPMI_Qualifiers.mof deploy/IPMI_RecordLog.reg
        DESTINATION ${RLP_DATA_DIR} COMPONENT ${RLP_COMPONENT_RUNTIME})
