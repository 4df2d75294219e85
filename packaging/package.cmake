# The Debian package: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/package does both). Everything it holds comes from the install rules in
# packaging/CMakeLists.txt; this file only describes the package around them.
if(NOT TARGET quendelin OR NOT UNIX)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendelin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quendelin")
set(CPACK_PACKAGE_CONTACT "Quendelin maintainers <maintainers@quendelin.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recipe book for German-speaking home cooks")
set(CPACK_PACKAGE_DESCRIPTION [[
Quendelin keeps cooking recipes as small text files in a library of the
user's own, shows one recipe at a time under fixed German headings, copies
every recipe of one shared FTP server into the library and publishes new
recipes to that server.]])
# The package installs below /usr whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees the libraries the program links, not the platform plugins Qt loads at
# run time to open a window at all. Debian moves those between libqt6gui6 (which has the X11
# one in Debian 12) and qt6-qpa-plugins, so the package asks for the plugin package by name.
# A printed recipe is set in DejaVu Sans, which holds every character a recipe file can hold.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
# libssl3 comes from dpkg-shlibdeps. The certificates it checks the server's against do not: a
# build that trusts the system's store (no QUENDELIN_FTP_CA_FILE) needs the store, or no server
# that speaks TLS could be trusted at all.
if(NOT QUENDELIN_FTP_TLS STREQUAL "off" AND QUENDELIN_FTP_CA_FILE STREQUAL "")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ca-certificates")
endif()
# The program runs without this too, so a user may leave it out: without Qt's German
# translations only Qt's own texts, such as the context menus of the text fields, stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

include(CPack)
