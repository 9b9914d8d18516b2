# Installation and the Debian package: `cmake --install build` or, from the
# build folder, `cpack -G DEB`.
include(GNUInstallDirs)

install(TARGETS zerlin pomvek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zerlinctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET relay-board-sim)
    install(TARGETS relay-board-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES packaging/zerlin.desktop packaging/pomvek.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES scheduler/ui/zerlin.svg test_panel/ui/pomvek.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The zerlind service: the program, a system unit and a user unit of the same
# name, its account, and a commented example configuration. The units name
# /usr/bin/zerlind, where the package puts it.
install(TARGETS zerlind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/zerlind.service DESTINATION lib/systemd/system)
install(FILES packaging/zerlind-user.service DESTINATION lib/systemd/user RENAME zerlind.service)
install(FILES packaging/zerlin.sysusers DESTINATION lib/sysusers.d RENAME zerlin.conf)
# The configuration goes to /etc for a system install (prefix /usr, as in the
# package) and under the prefix otherwise, so that an install into a home
# folder needs no root.
install(CODE "set(zerlin_example_config \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/zerlind.conf\")")
install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(zerlin_config_dir /etc/zerlin)
    else()
        set(zerlin_config_dir ${CMAKE_INSTALL_PREFIX}/etc/zerlin)
    endif()
    file(INSTALL ${zerlin_example_config} DESTINATION ${zerlin_config_dir})
]])

set(CPACK_PACKAGE_NAME "relayboard")
set(CPACK_PACKAGE_VENDOR "relayboard developers")
set(CPACK_PACKAGE_CONTACT "relayboard developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Serial relay board route scheduler (zerlin), module test panel (pomvek) and board simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "zerlin drives a 16-relay serial board by hand and from a schedule; zerlind runs the schedule as a service; pomvek polls and switches a 4-output/4-input module; relay-board-sim simulates both boards on a pseudo-terminal.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "relayboard")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
# dpkg-shlibdeps finds the libraries the programs link (Qt, and libsystemd0
# for zerlind); the plugins Qt loads at run time (the window system, SVG
# icons) and a font that has the Chinese texts are not linked, so they are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, fonts-noto-cjk | fonts-wqy-microhei | fonts-arphic-uming")
# The example configuration stays the administrator's file across upgrades;
# the maintainer scripts make the service's account and reload systemd.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA conffiles postinst prerm postrm)
list(TRANSFORM CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
     PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING AND UNIX AND NOT APPLE)
    find_program(DPKG_DEB dpkg-deb)
    if(DPKG_DEB)
        add_test(NAME package_contents
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR})
        set_tests_properties(package_contents PROPERTIES TIMEOUT 300 LABELS "e2e;slow")
    endif()
endif()
