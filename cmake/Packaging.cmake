# Installing and the Debian package: `cmake --install build` (DESTDIR and
# --prefix as usual), `make package` or `cpack -G DEB` in the build folder.
# The installed programs find their driver in ../lib, their help pages in
# ../share/vorn-tools/help and the simulator's scenarios in
# ../share/vorn-tools/scenarios, beside the program.
set(VORN_SHARE share/vorn-tools)

install(TARGETS vornctl vornsim RUNTIME DESTINATION bin)
if(TARGET vorntools)
  install(TARGETS vorntools RUNTIME DESTINATION bin)
endif()
install(TARGETS VnWin32 LIBRARY DESTINATION lib NAMELINK_COMPONENT Unspecified)
install(FILES ${CMAKE_SOURCE_DIR}/driver/VnWin32.h DESTINATION include)

file(GLOB VORN_HELP_FILES ${CMAKE_SOURCE_DIR}/docs/help/*)
install(FILES ${VORN_HELP_FILES} DESTINATION ${VORN_SHARE}/help)
file(GLOB VORN_SCENARIOS ${CMAKE_SOURCE_DIR}/sim/scenarios/*.vsim)
install(FILES ${VORN_SCENARIOS} DESTINATION ${VORN_SHARE}/scenarios)

set(P ${CMAKE_SOURCE_DIR}/packaging)
install(FILES ${P}/com.ravelmont.VornTools.desktop DESTINATION share/applications)
install(FILES ${P}/com.ravelmont.VornTools.metainfo.xml DESTINATION share/metainfo)
install(FILES ${P}/vorn-tools.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(s 16 32 48 64 128 256)
  install(FILES ${P}/vorn-tools-${s}.png DESTINATION share/icons/hicolor/${s}x${s}/apps RENAME vorn-tools.png)
endforeach()
install(FILES ${P}/vornctl.bash-completion DESTINATION share/bash-completion/completions RENAME vornctl)

# Man pages from the programs' own --help, so that they never drift.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(VORN_MANS)
  set(name_vornctl "the jobs of VORN Tools on the command line")
  set(name_vornsim "a VORN bus installation played without hardware")
  foreach(prog vornctl vornsim)
    set(out ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
        "--name=${name_${prog}}" --section=1 --output=${out} $<TARGET_FILE:${prog}>
      DEPENDS ${prog}
      COMMENT "Man page of ${prog}"
      VERBATIM)
    list(APPEND VORN_MANS ${out})
  endforeach()
  add_custom_target(vorn_man ALL DEPENDS ${VORN_MANS})
  install(FILES ${VORN_MANS} DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found: no man pages (scripts/install-deps installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ravelmont)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Service tool for installations on the VORN field bus")
set(CPACK_PACKAGE_CONTACT "VORN Tools developers <vorn-tools@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Search a VORN bus for modules, load PLC programs into them, give them addresses,\n watch and edit their parameters live, spy on the bus and send hand-made messages;\n with vornctl (the same jobs on the command line) and vornsim (a bus simulator).")
include(CPack)

# The installed tree and the package, checked as a user would get them.
if(TARGET vorntools AND VORN_SANITIZER STREQUAL "")
  add_test(NAME install.tree COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test ${CMAKE_BINARY_DIR} tree)
  add_test(NAME install.package COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test ${CMAKE_BINARY_DIR} package)
  set_tests_properties(install.tree install.package PROPERTIES LABELS install TIMEOUT 300 RUN_SERIAL ON)
endif()
