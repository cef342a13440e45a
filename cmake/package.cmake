# The Debian package, made by CPack from the install rules (cmake/install.cmake):
# build/tq7xx-access_1.11-1_amd64.deb, by scripts/package.sh.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq7xx-access)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The TQ7xx Access developers")
set(CPACK_PACKAGE_CONTACT "TQ7xx Access maintainers <maintainers@tq7xx.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# One package holding every component. A headless program that wants a
# package of its own (no GUI libraries) turns on CPACK_DEB_COMPONENT_INSTALL
# and names each component's package (CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME).
set(CPACK_DEB_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/tq7xx/access)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TQ7xx Access maintainers <maintainers@tq7xx.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for TQ7xx infrared thermometers on a serial port")
# CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TQ7xx Access talks to a TQ7xx hand-held infrared thermometer over RS-232 or
a USB serial adapter. It shows the readings and a strip chart of a monitoring
run, sounds high and low alarms, keeps an event log and a chart data log,
prints reports and downloads the unit's memory.
.
The package also holds tq7xx-log, a headless logger for a machine without a
display (run files, MQTT, a systemd unit per device), and tq7xx-sim, a
simulated thermometer on a pseudo-terminal, for trying the programs without
a unit.")
# The libraries it links, found by dpkg-shlibdeps, and what Qt loads at run
# time that no link names: the platform's input-method plugins, and the web
# engine's helper process and its data for the browser window (the sound
# back-ends come with libqt6multimedia6, which is linked).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6webenginecore6-bin, libqt6webengine6-data")
# Wayland sessions get a native window; without it Qt goes through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
