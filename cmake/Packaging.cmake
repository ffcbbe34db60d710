# SPDX-License-Identifier: GPL-3.0-or-later
# Installing and the Debian packages: `cmake --install build` (DESTDIR and
# --prefix as usual) or, for the three packages, `make deb`
# (packaging/build-debs). Three install components, one per package:
#   tools  vorn-tools      the programs, their help pages, scenarios, man pages,
#                          completions, desktop entry, icons, MIME types
#   lib    libvnwin32-3    libVnWin32.so.3 in the multiarch folder
#   dev    libvnwin32-dev  the libVnWin32.so link, VnWin32.h, vnwin32.pc
# The installed programs find their driver by its soname, their help pages in
# ../share/vorn-tools/help and the simulator's scenarios in
# ../share/vorn-tools/scenarios, beside the program.
set(VORN_SHARE ${CMAKE_INSTALL_DATADIR}/vorn-tools)
set(VORN_DEB_VERSION ${PROJECT_VERSION})

install(TARGETS vornctl vornsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET vorntools)
  install(TARGETS vorntools RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(TARGETS VnWin32 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/driver/VnWin32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VORN_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VORN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/vnwin32.pc.in ${CMAKE_BINARY_DIR}/vnwin32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vnwin32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The help pages also beside the built program (build/share/...), so that the
# program started from the build folder finds them as the installed one does.
file(GLOB VORN_HELP_FILES ${CMAKE_SOURCE_DIR}/docs/help/*)
install(FILES ${VORN_HELP_FILES} DESTINATION ${VORN_SHARE}/help COMPONENT tools)
add_custom_target(vorn_help_pages ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/docs/help ${CMAKE_BINARY_DIR}/${VORN_SHARE}/help
  COMMENT "Help pages beside the built program"
  VERBATIM)
file(GLOB VORN_SCENARIOS ${CMAKE_SOURCE_DIR}/sim/scenarios/*.vsim)
install(FILES ${VORN_SCENARIOS} DESTINATION ${VORN_SHARE}/scenarios COMPONENT tools)

set(P ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${P}/com.ravelmont.VornTools.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
install(FILES ${P}/com.ravelmont.VornTools.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tools)
install(FILES ${P}/vorn-tools.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT tools)
install(FILES ${P}/vorn-tools.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tools)
foreach(s 16 32 48 64 128 256)
  install(FILES ${P}/vorn-tools-${s}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps
    RENAME vorn-tools.png COMPONENT tools)
endforeach()
install(FILES ${P}/completions/vornctl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vornctl COMPONENT tools)
install(FILES ${P}/completions/vornsim.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vornsim COMPONENT tools)
install(FILES ${P}/lintian/vorn-tools DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT tools)
install(FILES ${P}/completions/_vornctl DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT tools)
install(FILES ${P}/completions/vornctl.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
  COMPONENT tools)

# Man pages from the programs' own --help (every command's, for vornctl), so
# that they never drift; installed compressed.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP)
  set(VORN_MANS)
  foreach(prog vornctl vornsim vorntools)
    if(NOT TARGET ${prog})
      continue()
    endif()
    set(out ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen VORN_DRIVER=/nonexistent
        ${CMAKE_SOURCE_DIR}/packaging/make-man ${prog} $<TARGET_FILE:${prog}> ${PROJECT_VERSION} ${out}
      COMMAND ${GZIP} -9nf ${out}
      DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/packaging/make-man
      COMMENT "Man page of ${prog}"
      VERBATIM)
    list(APPEND VORN_MANS ${out}.gz)
  endforeach()
  add_custom_target(vorn_man ALL DEPENDS ${VORN_MANS})
  install(FILES ${VORN_MANS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
else()
  message(WARNING "help2man or gzip not found: no man pages (scripts/install-deps installs them)")
endif()

# The installed tree and the packages, checked as a user would get them.
if(TARGET vorntools AND VORN_SANITIZER STREQUAL "")
  add_test(NAME install.tree COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test ${CMAKE_BINARY_DIR} tree)
  add_test(NAME install.package COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test ${CMAKE_BINARY_DIR} package)
  add_test(NAME install.manpages COMMAND ${CMAKE_SOURCE_DIR}/tests/install/man-test ${CMAKE_BINARY_DIR})
  add_test(NAME install.completion COMMAND ${CMAKE_SOURCE_DIR}/tests/install/completion-test ${CMAKE_BINARY_DIR})
  add_test(NAME install.wayland COMMAND ${CMAKE_SOURCE_DIR}/tests/install/wayland-test ${CMAKE_BINARY_DIR})
  set_tests_properties(install.tree install.package install.manpages install.completion install.wayland PROPERTIES
    LABELS install TIMEOUT 300 RUN_SERIAL ON)
endif()
