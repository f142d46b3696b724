# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Debian packages of the install components, made by cpack (CPack's DEB generator):
#   ipmi-recordlog-provider       runtime: library, tools, manual pages, object-manager files
#   ipmi-recordlog-provider-dev   development: header, CMake package, pkg-config file
#   <package of the SEL library>  sel: the SEL library the provider links, when it is ours
# Dependencies on other packages are computed from the packaged files with
# dpkg-shlibdeps (packaging/debian_depends.cmake, run by cpack); see docs/building.md.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "RLP_DEBIAN_PACKAGES needs CMAKE_INSTALL_PREFIX=/usr (it is ${CMAKE_INSTALL_PREFIX}): "
                      "the install directories are computed from it when configuring")
endif()
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  message(FATAL_ERROR "RLP_DEBIAN_PACKAGES needs CMAKE_INSTALL_LIBDIR=lib/${CMAKE_LIBRARY_ARCHITECTURE} "
                      "(it is ${CMAKE_INSTALL_LIBDIR}): configure a fresh build directory")
endif()
set(RLP_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages (the part after the '-')")
set(RLP_DEB_MAINTAINER
    "The ipmi_recordlog_provider maintainers <maintainers@users.noreply.c-seed-449ef64f.example>"
    CACHE STRING "Maintainer field of the packages")
set(RLP_SEL_DEPENDS auto CACHE STRING
    "What the runtime package depends on for the SEL management library: auto (the package of \
ours it links, or ipmi-sel-library with RLP_SEL_LIBRARY), a dependency of your own, or empty")
set(RLP_SEL_VIRTUAL_PACKAGE ipmi-sel-library)
set(RLP_DEB_VERSION ${PROJECT_VERSION}-${RLP_DEB_RELEASE})
set(RLP_DEB_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(RLP_DEB_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)

# The changelog is written by hand: it must describe the version being packaged.
find_program(RLP_DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
execute_process(COMMAND ${RLP_DPKG_PARSECHANGELOG} -l ${RLP_DEB_DIR}/changelog -S Version
  OUTPUT_VARIABLE _rlp_changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT _rlp_changelog_version STREQUAL RLP_DEB_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog starts with ${_rlp_changelog_version}, but the "
                      "packages are ${RLP_DEB_VERSION}: add an entry for ${RLP_DEB_VERSION}")
endif()

# The Debian architecture of the target (armhf for arm-linux-gnueabihf).
find_program(RLP_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
execute_process(COMMAND ${RLP_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
  OUTPUT_VARIABLE RLP_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Components and their packages.
rlp_linked_sel_library(_rlp_sel)
set(_rlp_components ${RLP_COMPONENT_RUNTIME} ${RLP_COMPONENT_DEVELOPMENT})
set(_rlp_package_of_${RLP_COMPONENT_RUNTIME} ipmi-recordlog-provider)
set(_rlp_package_of_${RLP_COMPONENT_DEVELOPMENT} ipmi-recordlog-provider-dev)
if(_rlp_sel)
  list(APPEND _rlp_components ${RLP_COMPONENT_SEL})
  get_target_property(_rlp_package_of_${RLP_COMPONENT_SEL} ${_rlp_sel} RLP_DEB_PACKAGE)
endif()
# The stand-in is packaged only on request: a package that depends on it would put a
# SEL of a few figures in a state directory on a real system. It provides nothing, so
# no other package's dependency on a SEL library can pull it in.
option(RLP_PACKAGE_SEL_STANDIN "Package the SEL stand-in when the provider links it" OFF)
set(_rlp_sel_is_standin OFF)
if(_rlp_sel)
  get_target_property(_rlp_sel_is_standin ${_rlp_sel} RLP_DEB_STANDIN)
endif()
if(_rlp_sel_is_standin AND NOT RLP_PACKAGE_SEL_STANDIN)
  message(FATAL_ERROR "The provider links the SEL stand-in, which is packaged only on request: "
                      "configure the packages with -DRLP_SEL_IMPL=ipmi (as the package presets "
                      "do), with -DRLP_SEL_LIBRARY=<the firmware's SEL library>, or, for a "
                      "development machine, with -DRLP_PACKAGE_SEL_STANDIN=ON")
endif()
if(RLP_SEL_DEPENDS STREQUAL "auto")
  if(_rlp_sel_is_standin)
    set(RLP_SEL_DEPENDS_VALUE "${_rlp_package_of_${RLP_COMPONENT_SEL}} (>= ${PROJECT_VERSION})")
  elseif(_rlp_sel)
    set(RLP_SEL_DEPENDS_VALUE
        "${_rlp_package_of_${RLP_COMPONENT_SEL}} (>= ${PROJECT_VERSION}) | ${RLP_SEL_VIRTUAL_PACKAGE}")
  else()
    set(RLP_SEL_DEPENDS_VALUE ${RLP_SEL_VIRTUAL_PACKAGE})
  endif()
else()
  set(RLP_SEL_DEPENDS_VALUE "${RLP_SEL_DEPENDS}")
endif()

# What every package carries: its copyright file and the changelog, compressed as
# Debian wants it (gzip -9n), under its own documentation directory; the lintian
# overrides where a package has some.
set(_rlp_changelog_gz ${RLP_DEB_BUILD_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${_rlp_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RLP_DEB_BUILD_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${RLP_DEB_DIR}/changelog ${RLP_DEB_BUILD_DIR}/changelog.Debian
  COMMAND ${RLP_GZIP} -9nf ${RLP_DEB_BUILD_DIR}/changelog.Debian
  DEPENDS ${RLP_DEB_DIR}/changelog VERBATIM)
add_custom_target(rlp_debian_changelog ALL DEPENDS ${_rlp_changelog_gz})
foreach(component IN LISTS _rlp_components)
  set(package ${_rlp_package_of_${component}})
  install(FILES ${RLP_DEB_DIR}/copyright ${_rlp_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${RLP_DEB_DIR}/${component}.lintian-overrides)
    install(FILES ${RLP_DEB_DIR}/${component}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
  endif()
endforeach()

# Control files of the packages that hold shared libraries: shlibs (what a program
# linked against the library depends on) and the trigger that runs ldconfig.
function(rlp_deb_library_control component package soname)
  string(REGEX MATCH "^(.+)\\.so\\.(.+)$" _ "${soname}")
  set(dir ${RLP_DEB_BUILD_DIR}/${component})
  file(WRITE ${dir}/shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${PROJECT_VERSION})\n")
  file(WRITE ${dir}/triggers "activate-noawait ldconfig\n")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${dir}/shlibs ${dir}/triggers PARENT_SCOPE)
endfunction()
rlp_deb_library_control(${RLP_COMPONENT_RUNTIME} ${_rlp_package_of_${RLP_COMPONENT_RUNTIME}}
  ${CMAKE_SHARED_LIBRARY_PREFIX}cmpiIPMI_RecordLogProvider${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
if(_rlp_sel)
  get_target_property(_rlp_sel_name ${_rlp_sel} OUTPUT_NAME)
  if(NOT _rlp_sel_name)
    set(_rlp_sel_name ${_rlp_sel})
  endif()
  get_target_property(_rlp_sel_soversion ${_rlp_sel} SOVERSION)
  rlp_deb_library_control(${RLP_COMPONENT_SEL} ${_rlp_package_of_${RLP_COMPONENT_SEL}}
    ${CMAKE_SHARED_LIBRARY_PREFIX}${_rlp_sel_name}${CMAKE_SHARED_LIBRARY_SUFFIX}.${_rlp_sel_soversion})
endif()

# The package descriptions.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "IPMI record-log CIM provider and boot-loader environment tools
The library libcmpiIPMI_RecordLogProvider.so of the BMC firmware has two
jobs: a CMPI 2.0 provider that publishes the controller's IPMI System Event
Log as the one instance of the CIM class IPMI_RecordLog (method clearlog),
and access to the boot loader's variable environment on MTD flash (one or
two copies, CRC-32, NAND bad-block skipping, built-in defaults) for other
programs.
This package holds the library, also under the unversioned name that an
object manager opens, the tools fw_printenv, fw_setenv, fw_envimage,
fw_envcheck (a read-only health check of the configuration and the copies)
and cmpi_host, and the class definition and provider registration for the
object manager.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "boot-loader environment access - development files
Header fw_env.h, CMake package (find_package(cmpiIPMI_RecordLogProvider)) and
pkg-config file for programs that call fw_getenv, fw_printenv, fw_setenv and
fw_setenv_batch of the IPMI record-log provider library.")
if(_rlp_sel)
  get_target_property(_rlp_summary ${_rlp_sel} RLP_DEB_SUMMARY)
  get_target_property(_rlp_description ${_rlp_sel} RLP_DEB_DESCRIPTION)
  set(CPACK_DEBIAN_SEL_DESCRIPTION "${_rlp_summary}\n${_rlp_description}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ipmi-recordlog-provider)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ipmi_recordlog_provider maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_rlp_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RLP_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${RLP_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RLP_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_rlp_package_of_${RLP_COMPONENT_RUNTIME}})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${_rlp_package_of_${RLP_COMPONENT_DEVELOPMENT}})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${_rlp_package_of_${RLP_COMPONENT_RUNTIME}} (= ${RLP_DEB_VERSION})")
if(_rlp_sel)
  set(CPACK_DEBIAN_SEL_PACKAGE_NAME ${_rlp_package_of_${RLP_COMPONENT_SEL}})
  set(CPACK_DEBIAN_SEL_PACKAGE_SECTION libs)
  if(NOT _rlp_sel_is_standin)
    set(CPACK_DEBIAN_SEL_PACKAGE_PROVIDES ${RLP_SEL_VIRTUAL_PACKAGE})
  endif()
endif()

# Read by packaging/debian_depends.cmake when cpack runs.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_depends.cmake)
set(CPACK_RLP_DEB_HOST_ARCH ${RLP_DEB_ARCH})
set(CPACK_RLP_READELF ${CMAKE_READELF})
set(CPACK_RLP_COMPONENTS_WITH_BINARIES ${RLP_COMPONENT_RUNTIME})
if(_rlp_sel)
  list(APPEND CPACK_RLP_COMPONENTS_WITH_BINARIES ${RLP_COMPONENT_SEL})
endif()
set(CPACK_RLP_RUNTIME_COMPONENT ${RLP_COMPONENT_RUNTIME})
set(CPACK_RLP_SEL_COMPONENT "")
if(_rlp_sel)
  set(CPACK_RLP_SEL_COMPONENT ${RLP_COMPONENT_SEL})
endif()
set(CPACK_RLP_SEL_EXTERNAL "${RLP_SEL_LIBRARY}")
set(CPACK_RLP_SEL_DEPENDS "${RLP_SEL_DEPENDS_VALUE}")
# Cross builds: the target's own library packages (libc6, zlib1g, ...), unpacked with
# their control files, tell dpkg-shlibdeps what the target's libraries belong to.
set(CPACK_RLP_TARGET_PACKAGE_TREES "")
if(CMAKE_CROSSCOMPILING)
  file(GLOB _rlp_controls ${RLP_TARGET_PACKAGES_DIR}/*/DEBIAN/control)
  if(NOT _rlp_controls)
    message(FATAL_ERROR "No ${RLP_DEB_ARCH} library packages under ${RLP_TARGET_PACKAGES_DIR} "
                        "(RLP_TARGET_PACKAGES_DIR): run scripts/deps.sh")
  endif()
  foreach(control IN LISTS _rlp_controls)
    get_filename_component(tree ${control} DIRECTORY)
    get_filename_component(tree ${tree} DIRECTORY)
    list(APPEND CPACK_RLP_TARGET_PACKAGE_TREES ${tree})
  endforeach()
endif()

include(CPack)
