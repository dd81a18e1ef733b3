# Install rules and the Debian packages (CPack's DEB generator).
#
# Two components: "manager" (package vodude2r: both programs, the menu entry,
# icon, metainfo, polkit policy, manual pages and the scheduled-download
# user units) and "tools" (package vodude2r-tools: the stand-in server and
# the clock simulator, which only development and testing need).

include(GNUInstallDirs)

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(gen ${PROJECT_BINARY_DIR}/packaging)
# Where the installed programs end up: the policy and the user service name
# them by absolute path.
set(VODUDE2R_INSTALLED_MANAGER ${CMAKE_INSTALL_FULL_BINDIR}/vodude2r)
set(VODUDE2R_INSTALLED_CLI ${CMAKE_INSTALL_FULL_BINDIR}/vodude2r-cli)

foreach(target vodude2r vodude2r-cli)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT manager)
  endif()
endforeach()
foreach(target p2p-server clock-sim)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

install(FILES ${pkg}/vodude2r.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT manager)
configure_file(${pkg}/vodude2r.metainfo.xml.in ${gen}/vodude2r.metainfo.xml @ONLY)
install(FILES ${gen}/vodude2r.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT manager)
# The window's own icon, as the menu's scalable icon. No SVG renderer is a
# build dependency, so no fixed-size PNGs are made.
install(FILES ${PROJECT_SOURCE_DIR}/src/ui/icons/app.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME vodude2r.svg COMPONENT manager)

configure_file(${pkg}/vodude2r.policy.in ${gen}/vodude2r.policy @ONLY)
install(FILES ${gen}/vodude2r.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT manager)

configure_file(${pkg}/vodude2r-download.service.in ${gen}/vodude2r-download.service @ONLY)
install(FILES ${gen}/vodude2r-download.service ${pkg}/vodude2r-download.timer
        DESTINATION lib/systemd/user COMPONENT manager)

# Manual pages, compressed as Debian installs them; -n keeps the bytes
# independent of the build time.
foreach(page vodude2r vodude2r-cli)
  configure_file(${pkg}/${page}.1.in ${gen}/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${gen}/${page}.1 OUTPUT_FILE ${gen}/${page}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manager)
endforeach()

# CPack rather than debhelper: the packages come from the same CMake build
# and install rules, with no second build description under debian/ to keep
# in step, and dpkg-shlibdeps still computes the library dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vodude2r)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VodudE2R developers <vodude2r@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL manager tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME vodude2r)
set(CPACK_DEBIAN_MANAGER_PACKAGE_SECTION misc)
# pkexec asks for the administrator's password when a setting needs it; Qt's
# translations put the file dialogs into the program's language.
set(CPACK_DEBIAN_MANAGER_PACKAGE_RECOMMENDS "pkexec, qt6-translations-l10n")
# The first line of each description is the package summary.
set(CPACK_DEBIAN_MANAGER_DESCRIPTION
    "Manager for networked attendance time clocks\nThe desktop manager (vodude2r) and its command line (vodude2r-cli): organize\nthe clocks, download attendance records and reports into workbooks, upload\nsettings and set the clocks' time.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vodude2r-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Stand-in server and clock simulator for VodudE2R\nDevelopment and test tools: a stand-in relay server and a simulated\nattendance clock that the manager can talk to without real hardware.")
include(CPack)
