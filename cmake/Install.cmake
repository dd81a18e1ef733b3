# SPDX-License-Identifier: GPL-3.0-or-later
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

install(TARGETS vodude2r vodude2r-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT manager)
install(TARGETS p2p-server clock-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

install(FILES ${pkg}/vodude2r.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT manager)
configure_file(${pkg}/vodude2r.metainfo.xml.in ${gen}/vodude2r.metainfo.xml @ONLY)
install(FILES ${gen}/vodude2r.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT manager)
# The window's own icon, as the menu's scalable icon, and rendered at the
# fixed sizes that panels, docks and menus without an SVG loader pick from.
set(app_icon ${PROJECT_SOURCE_DIR}/src/ui/icons/app.svg)
install(FILES ${app_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME vodude2r.svg COMPONENT manager)
# rsvg-convert (librsvg2-bin, from scripts/install-deps) renders them; a
# build that leaves the manager out does not need it.
find_program(VODUDE2R_RSVG_CONVERT rsvg-convert)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${gen}/icons/${size}x${size}/vodude2r.png)
  if(VODUDE2R_RSVG_CONVERT)
    set(render ${VODUDE2R_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${app_icon})
  else()
    set(render ${CMAKE_COMMAND} -E echo "rsvg-convert is missing: run scripts/install-deps"
        COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/icons/${size}x${size}
                     COMMAND ${render}
                     DEPENDS ${app_icon}
                     COMMENT "Rendering the ${size}x${size} icon" VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT manager)
endforeach()
add_custom_target(vodude2r-icons ALL DEPENDS ${icon_pngs})
# Building the manager alone (VODUDE2R_TARGETS, scripts/package) must still
# leave everything its install needs.
add_dependencies(vodude2r vodude2r-icons)

configure_file(${pkg}/vodude2r.policy.in ${gen}/vodude2r.policy @ONLY)
install(FILES ${gen}/vodude2r.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT manager)

configure_file(${pkg}/vodude2r-download.service.in ${gen}/vodude2r-download.service @ONLY)
install(FILES ${gen}/vodude2r-download.service ${pkg}/vodude2r-download.timer
        DESTINATION lib/systemd/user COMPONENT manager)

# Manual pages, compressed as Debian installs them; -n keeps the bytes
# independent of the build time.
foreach(page vodude2r:manager vodude2r-cli:manager p2p-server:tools clock-sim:tools)
  string(REPLACE ":" ";" page ${page})
  list(GET page 1 component)
  list(GET page 0 page)
  configure_file(${pkg}/${page}.1.in ${gen}/${page}.1 @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${gen}/${page}.1 OUTPUT_FILE ${gen}/${page}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# Who the packages name as their maintainer and who signs the changelog
# entry: whoever builds and ships them. Debian's own tools take it from
# DEBFULLNAME and DEBEMAIL, so those give the first default.
set(maintainer "")
if("$ENV{DEBEMAIL}" MATCHES "<")
  set(maintainer "$ENV{DEBEMAIL}")
elseif(NOT "$ENV{DEBEMAIL}" STREQUAL "" AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(VODUDE2R_MAINTAINER "${maintainer}" CACHE STRING
    "The packages' maintainer, as \"Full Name <address>\" (default: DEBFULLNAME <DEBEMAIL>)")
if(NOT VODUDE2R_MAINTAINER STREQUAL ""
   AND NOT VODUDE2R_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+[.][^<>@ .]+>$")
  message(FATAL_ERROR "VODUDE2R_MAINTAINER must read \"Full Name <user@domain>\", not \"${VODUDE2R_MAINTAINER}\"")
endif()

# The Debian changelog is kept by hand; its newest entry gives the package
# revision. The entry's date is the release date, so the bytes do not depend
# on when the package was built.
file(STRINGS ${pkg}/changelog.in changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vodude2r \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog.in: the first line names no version: ${changelog_top}")
endif()
set(VODUDE2R_CHANGELOG_VERSION ${CMAKE_MATCH_1})
set(VODUDE2R_PACKAGE_REVISION ${CMAKE_MATCH_2})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${VODUDE2R_RELEASE_DATE} 00:00:00"
                OUTPUT_VARIABLE VODUDE2R_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${pkg}/changelog.in ${gen}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -c ${gen}/changelog.Debian OUTPUT_FILE ${gen}/changelog.Debian.gz
                COMMAND_ERROR_IS_FATAL ANY)
# Each package carries the licence statement and the changelog in its own
# documentation folder, and lintian the reasons for the warnings it is told
# to leave out.
foreach(package vodude2r:manager vodude2r-tools:tools)
  string(REPLACE ":" ";" package ${package})
  list(GET package 1 component)
  list(GET package 0 package)
  install(FILES ${pkg}/copyright ${gen}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  install(FILES ${pkg}/lintian/${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

# CPack rather than debhelper: the packages come from the same CMake build
# and install rules, with no second build description under debian/ to keep
# in step, and dpkg-shlibdeps still computes the library dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vodude2r)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT VODUDE2R_MAINTAINER STREQUAL "")
  set(CPACK_PACKAGE_CONTACT "${VODUDE2R_MAINTAINER}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL manager tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VODUDE2R_PACKAGE_REVISION})
# Both packages are built from one source, which the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE vodude2r)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME vodude2r)
set(CPACK_DEBIAN_MANAGER_PACKAGE_SECTION misc)
# pkexec asks for the administrator's password when a setting needs it; Qt's
# translations put the file dialogs into the program's language.
set(CPACK_DEBIAN_MANAGER_PACKAGE_RECOMMENDS "pkexec, qt6-translations-l10n")
# The first line of each description is the package summary; the lines
# after it are the long description, each at most 80 columns.
set(CPACK_DEBIAN_MANAGER_DESCRIPTION
    "manager for networked attendance time clocks\nTabrox, the desktop manager (vodude2r), and its command line (vodude2r-cli)\norganize the company's attendance time clocks in groups, reach them over\nthe network, download their attendance records and reports into\nworkbooks, upload settings and set the clocks' time. A systemd user timer,\nshipped disabled, downloads last month's reports without a desktop.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vodude2r-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "stand-in server and clock simulator for the Tabrox manager\nDevelopment and test tools: a stand-in rendezvous and relay server\n(p2p-server) and simulated attendance clocks (clock-sim) that the manager\nvodude2r can talk to without real hardware or the outside server.")
include(CPack)
