# Installation into the usual places (`cmake --install`, honouring --prefix and
# DESTDIR) and the Debian package built from the same rules (`cpack -G DEB`).
# Only the programs, their manual pages and the documents are installed: no
# library, header, test, benchmark or fuzz target.
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)

# Manual pages, compressed at build time as Debian wants them (-n: no name or
# time stamp inside, so the same page gives the same bytes).
set(vornel_man_pages vornel.1)
if(TARGET scanner-sim)
  list(APPEND vornel_man_pages scanner-sim.1)
endif()
set(vornel_man_outputs)
foreach(page IN LISTS vornel_man_pages)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page})
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  list(APPEND vornel_man_outputs ${copy}.gz)
endforeach()
add_custom_target(vornel_man_pages ALL DEPENDS ${vornel_man_outputs})

# The release history, in Debian's changelog format, compressed like the pages.
set(vornel_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${vornel_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_CURRENT_BINARY_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(vornel_changelog ALL DEPENDS ${vornel_changelog})

# Licence notices of the code kept in third_party/, each under its project's name.
file(GLOB vornel_third_party_notices CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/third_party/*/COPYING*
  ${CMAKE_CURRENT_SOURCE_DIR}/third_party/*/LICENSE*)
list(SORT vornel_third_party_notices)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vornel_third_party_notices})

# The copyright file Debian wants in the package's documents: vornel's own
# notice, then the full text of every third-party notice, indented as in
# Debian's copyright files (" ." stands for a blank line).
function(vornel_indented_text file out)
  file(READ ${file} text)
  string(REPLACE "\r" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(APPEND text "\n")
  # A blank line becomes " ."; the loop catches runs of them, which overlap.
  set(previous "")
  while(NOT text STREQUAL previous)
    set(previous "${text}")
    string(REGEX REPLACE "(^|\n) [ \t]*\n" "\\1 .\n" text "${text}")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(vornel_copyright "vornel ${PROJECT_VERSION}\n\nvornel: Copyright (C) 2026 the vornel authors.\n")
file(GLOB vornel_own_licence ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE* ${CMAKE_CURRENT_SOURCE_DIR}/COPYING*)
if(vornel_own_licence)
  list(GET vornel_own_licence 0 licence_file)
  vornel_indented_text(${licence_file} text)
  string(APPEND vornel_copyright "\n${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
else()
  string(APPEND vornel_copyright " No licence file is published with vornel.\n")
endif()
if(vornel_third_party_notices)
  string(APPEND vornel_copyright "\nCode from other projects built into the programs:\n")
endif()
foreach(notice IN LISTS vornel_third_party_notices)
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${notice})
  vornel_indented_text(${notice} text)
  string(APPEND vornel_copyright "\n${relative}:\n${text}")
endforeach()
set(copyright_file ${CMAKE_CURRENT_BINARY_DIR}/copyright)
set(written "")
if(EXISTS ${copyright_file})
  file(READ ${copyright_file} written)
endif()
if(NOT written STREQUAL vornel_copyright)
  file(WRITE ${copyright_file} "${vornel_copyright}")
endif()

# What is installed.
install(TARGETS vornel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET scanner-sim)
  install(TARGETS scanner-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${vornel_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${copyright_file} ${vornel_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(notice IN LISTS vornel_third_party_notices)
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${notice})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${notice} DESTINATION ${CMAKE_INSTALL_DOCDIR}/${folder})
endforeach()

# The Debian package: vornel_<version>_<arch>.deb, installed under /usr, the
# programs stripped, Depends worked out by dpkg-shlibdeps from the libraries the
# programs load.
set(VORNEL_PACKAGE_MAINTAINER "vornel maintainers <maintainers@users.noreply.c-seed-70365ebf.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal client for the Quillmark market scanner")
# Wrapped as the control file shows it; a blank line starts a new paragraph.
set(CPACK_PACKAGE_DESCRIPTION [[
vornel is a keyboard-driven, full-screen terminal client for the Quillmark
market scanner service. It keeps one live feed connection open (WebSocket,
or QUIC on request), holds the latest row of every symbol in memory and
shows a summary panel and tabbed scanner views, redrawn about ten times a
second.

The package also holds scanner-sim, a simulated scanner service for
demonstrations and tests.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
