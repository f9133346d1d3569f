# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh) makes
# halvaro_<version>-<revision>_amd64.deb from what `cmake --install` puts under /usr, plus the
# Debian documents below. Its Depends come from the libraries the program links (dpkg-shlibdeps).
set(HALVARO_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(HALVARO_MAINTAINER "Halvaro developers <halvaro@halvaro.org>" CACHE STRING
    "Maintainer named in the Debian package")
set(HALVARO_DEB_VERSION ${PROJECT_VERSION}-${HALVARO_DEB_REVISION})

# Documents every installation gets: the manual page and the copyright file.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/halvaro)
set(made ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND date -u -R -d "${HALVARO_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE HALVARO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${made}/changelog.Debian @ONLY)
# Compressed as Debian wants them: the best compression, and no name or time stamp inside.
foreach(doc changelog.Debian halvaro.1)
    set(from ${CMAKE_SOURCE_DIR}/packaging/${doc})
    if(doc STREQUAL changelog.Debian)
        set(from ${made}/${doc})
    endif()
    add_custom_command(OUTPUT ${made}/${doc}.gz
                       COMMAND sh -c "gzip -9n -c '${from}' > '${made}/${doc}.gz'"
                       DEPENDS ${from} VERBATIM)
    list(APPEND compressed ${made}/${doc}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${compressed})
install(FILES ${made}/halvaro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${docdir})
# The Debian change log only in the package.
install(FILES ${made}/changelog.Debian.gz DESTINATION ${docdir} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvaro)
set(CPACK_PACKAGE_VENDOR "The Halvaro developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "follow the international HF beacon network on a world map")
set(CPACK_PACKAGE_DESCRIPTION
    "Eighteen beacon stations around the world take turns, 10 seconds each, on five
short-wave bands. For the band picked, Halvaro marks the station on the air now
on a world map shaded for day and night, shows the UTC time inside a bar that
fills over each slot, and plays the station's call sign in Morse code followed
by a tone cue.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# The program's files and the Debian documents, in one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEBIAN_PACKAGE_NAME halvaro)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HALVARO_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HALVARO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the linked libraries do not show: Qt loads its platform plugins at run time. Without
# qt6-qpa-plugins (X11) there is no window at all; without qt6-wayland the program still runs
# on a Wayland desktop, through XWayland, and the layout wants the Liberation fonts to fit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-liberation2")
# A sound server, and the daemon that tells the receiver's frequency (it may run on another
# machine): both optional.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio, libhamlib-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The program as Debian builds its own: relocations read-only once it is loaded.
target_link_options(halvaro PRIVATE "LINKER:-z,relro" "LINKER:-z,now")
