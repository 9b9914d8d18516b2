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

set(CPACK_PACKAGE_NAME "relayboard")
set(CPACK_PACKAGE_VENDOR "relayboard developers")
set(CPACK_PACKAGE_CONTACT "relayboard developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Serial relay board route scheduler (zerlin), module test panel (pomvek) and board simulator")
set(CPACK_PACKAGE_DESCRIPTION
    "zerlin drives a 16-relay serial board by hand and from a schedule; pomvek polls and switches a 4-output/4-input module; relay-board-sim simulates both boards on a pseudo-terminal.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "relayboard")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
# dpkg-shlibdeps finds the Qt libraries the programs link; the plugins Qt
# loads at run time (the window system, SVG icons) and a font that has the
# Chinese texts are not linked, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, fonts-noto-cjk | fonts-wqy-microhei | fonts-arphic-uming")
include(CPack)

if(BUILD_TESTING AND UNIX AND NOT APPLE)
    find_program(DPKG_DEB dpkg-deb)
    if(DPKG_DEB)
        add_test(NAME package_contents
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/package/check_package.sh ${CMAKE_BINARY_DIR})
        set_tests_properties(package_contents PROPERTIES TIMEOUT 300 LABELS "e2e;slow")
    endif()
endif()
