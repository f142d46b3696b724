# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Manual pages beside their tools: rlp_add_man_page(<page>.<section>)
# The page's source is in the calling directory; @PROJECT_VERSION@ in it is filled in.
# It is installed compressed (gzip -9n: no name or time stamp, so the same page gives
# the same bytes) with the runtime component, and when tests are built, groff checks it:
# any warning fails the test.
find_program(RLP_GZIP gzip REQUIRED)
if(RLP_BUILD_TESTS AND BUILD_TESTING)
  find_program(RLP_GROFF groff REQUIRED)
endif()

function(rlp_add_man_page page)
  get_filename_component(name ${page} NAME_WE)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section "${page}")
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(filled ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  configure_file(${source} ${filled} @ONLY)
  add_custom_command(OUTPUT ${filled}.gz
    COMMAND ${RLP_GZIP} -9nkf ${filled}
    DEPENDS ${filled}
    COMMENT "Compressing manual page ${page}" VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${filled}.gz)
  install(FILES ${filled}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${RLP_COMPONENT_RUNTIME})
  set_property(GLOBAL APPEND PROPERTY RLP_MAN_PAGES ${filled})
  if(RLP_BUILD_TESTS AND BUILD_TESTING)
    add_test(NAME man_page_${name} COMMAND ${RLP_GROFF} -man -ww -z ${filled})
    # groff exits 0 on warnings: any output at all is a warning.
    set_tests_properties(man_page_${name} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
endfunction()
