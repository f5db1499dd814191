# Installing the suite and building its Debian package.
#
#   cmake --install build/release --prefix /usr/local
#   (cd build/release && cpack)      -> idftools_VERSION_ARCH.deb

include(GNUInstallDirs)

set(IDF_PROGRAMS boardmesh sketchlift slabgen tubegen)
install(TARGETS ${IDF_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, made at build time from each program's --help and --version,
# so that the help text is their only source.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is needed for the manual pages (scripts/setup.sh installs it)")
endif()

set(IDF_MAN_NAME_boardmesh "convert an IDF board and its library into a VRML 2.0 scene")
set(IDF_MAN_NAME_sketchlift "turn a DXF drawing into an IDF component outline")
set(IDF_MAN_NAME_slabgen "write the IDF outline of a rectangular component")
set(IDF_MAN_NAME_tubegen "write the IDF outline of a cylindrical component")

set(IDF_MAN_PAGES "")
foreach(program ${IDF_PROGRAMS})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  # The program's own sections (EXAMPLES) and the shared SEE ALSO.
  set(include ${PROJECT_SOURCE_DIR}/docs/man/${program}.h2m)
  # No standard input: a program that does not know --help fails here
  # instead of waiting for answers or turning its dialogue into a page.
  # help2man fills every paragraph; the "Input:" list of a dialogue is kept
  # one item a line (no-fill). Installed pages are compressed, as Debian asks.
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$6\" --help </dev/null >/dev/null 2>&1 || { echo \"$6 --help failed\" >&2; exit 1; }; \"$1\" --no-info --section=1 --source=idftools --name=\"$2\" --include=\"$3\" --include=\"$4\" \"$6\" </dev/null | awk '/^[.]SS \"Input:\"/ { list = 1; print; next } list == 1 && /^[.]IP$/ { print; print \".nf\"; list = 2; next } list == 2 && /^[.]/ { print \".fi\"; list = 0 } { print }' >\"$5\" && gzip -9nc \"$5\" >\"$5.gz\""
            help2man ${HELP2MAN} "${IDF_MAN_NAME_${program}}"
            ${include} ${PROJECT_SOURCE_DIR}/docs/man.h2m ${page} $<TARGET_FILE:${program}>
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/docs/man.h2m ${include}
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND IDF_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${IDF_MAN_PAGES})
install(FILES ${IDF_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian changelog and copyright file, in the doc directory as Debian asks.
configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz cmake/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The example board and the walk-through from a drawing to a board.
install(FILES
  examples/README.md examples/sensor_board.emn examples/sensor_board.emp examples/testpoint.dxf
  docs/from-dxf-to-board.md docs/sensor_board.png
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME idftools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "idftools")
set(CPACK_PACKAGE_CONTACT "idftools maintainers <idftools@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "console tools for IDF board and component outline files (IDF 2.0 and 3.0)")
# Lines of at most 80 characters, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
  "boardmesh converts an IDF board (.emn) and its library (.emp) into a\n\
VRML 2.0 scene, a STEP assembly or a glTF model; sketchlift turns a DXF\n\
drawing into an IDF component outline; slabgen and tubegen write outlines\n\
of rectangular and cylindrical components.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The shared libraries the programs link decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package carries the programs, not their debugging data.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
