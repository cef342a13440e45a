# What `cmake --install` puts where. The tree is relocatable: the programs
# find their files from their own folder (engine/core/resourcedir.cpp), so
# these folders may sit under any prefix (/usr, /usr/local, /opt/..., an
# unpacked package).
#
#   bin/                          the programs
#   lib/tq7xx-access/             the program's private modules (web view, sounds, MQTT)
#   share/tq7xx-access/           panel files, images, sounds, the user manual
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1
#
# Each program's files carry its own COMPONENT: the headless tq7xx-log (its
# executable, man page and systemd unit tq7xx-log@.service under
# lib/systemd/system) has its section at the end of this file, COMPONENT
# `log`; the package (cmake/package.cmake) takes every component.

set(TQ7XX_ID io.github.tq7xx.Access)
set(TQ7XX_DATA_DIR share/tq7xx-access)
set(TQ7XX_MODULE_DIR lib/tq7xx-access)
set(TQ7XX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# ---- tq7xx-access and tq7xx-sim ---------------------------------------------
install(TARGETS tq7xx-access tq7xx-sim RUNTIME DESTINATION bin COMPONENT access)
install(TARGETS tq7xx_sound tq7xx_mqtt LIBRARY DESTINATION ${TQ7XX_MODULE_DIR} COMPONENT access)
if(TARGET tq7xx_webengine)
  install(TARGETS tq7xx_webengine LIBRARY DESTINATION ${TQ7XX_MODULE_DIR} COMPONENT access)
endif()

install(FILES
    ${PROJECT_SOURCE_DIR}/resources/tq7xx.uir
    ${PROJECT_SOURCE_DIR}/resources/history.uir
    "${PROJECT_SOURCE_DIR}/resources/Get Ready.wav"
    # The window icon where the icon theme does not have it. Not the 256
    # pixel one: with it the icon property exceeds an X request of the core
    # protocol's size, and Qt leaves the window without an icon.
    ${TQ7XX_PACKAGING_DIR}/icons/128x128/${TQ7XX_ID}.png
  DESTINATION ${TQ7XX_DATA_DIR} COMPONENT access)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/images/
  DESTINATION ${TQ7XX_DATA_DIR}/images COMPONENT access
  FILES_MATCHING PATTERN "*.png")
# The help viewer opens tq7xx_prgmr/index.md among the program's files.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/
  DESTINATION ${TQ7XX_DATA_DIR}/tq7xx_prgmr COMPONENT access
  FILES_MATCHING PATTERN "*.md")

install(FILES ${TQ7XX_PACKAGING_DIR}/${TQ7XX_ID}.desktop
  DESTINATION share/applications COMPONENT access)
install(FILES ${TQ7XX_PACKAGING_DIR}/${TQ7XX_ID}.metainfo.xml
  DESTINATION share/metainfo COMPONENT access)
install(FILES ${TQ7XX_PACKAGING_DIR}/icons/${TQ7XX_ID}.svg
  DESTINATION share/icons/hicolor/scalable/apps COMPONENT access)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${TQ7XX_PACKAGING_DIR}/icons/${size}x${size}/${TQ7XX_ID}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT access)
endforeach()

# Man pages go in compressed, as Debian's policy has them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(page tq7xx-access.1 tq7xx-sim.1 tq7xx-log.1)
  set(gz ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${TQ7XX_PACKAGING_DIR}/man/${page} > ${gz}
    DEPENDS ${TQ7XX_PACKAGING_DIR}/man/${page})
  list(APPEND TQ7XX_MAN_PAGES ${gz})
  if(page STREQUAL "tq7xx-log.1")
    install(FILES ${gz} DESTINATION share/man/man1 COMPONENT log)
  else()
    install(FILES ${gz} DESTINATION share/man/man1 COMPONENT access)
  endif()
endforeach()
add_custom_target(tq7xx_man_pages ALL DEPENDS ${TQ7XX_MAN_PAGES})

# Debian's copyright file and changelog, which the package must carry.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${TQ7XX_PACKAGING_DIR}/debian/changelog > ${changelog}
  DEPENDS ${TQ7XX_PACKAGING_DIR}/debian/changelog)
add_custom_target(tq7xx_changelog ALL DEPENDS ${changelog})
install(FILES ${TQ7XX_PACKAGING_DIR}/debian/copyright ${changelog}
  DESTINATION share/doc/tq7xx-access COMPONENT access)
install(FILES ${TQ7XX_PACKAGING_DIR}/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME tq7xx-access COMPONENT access)

# The build tree is a data folder too: the window icon's fallback beside the
# executable, as the panel files are.
add_custom_command(OUTPUT ${TQ7XX_RUNTIME_DIR}/${TQ7XX_ID}.png
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${TQ7XX_PACKAGING_DIR}/icons/128x128/${TQ7XX_ID}.png ${TQ7XX_RUNTIME_DIR}/${TQ7XX_ID}.png
  DEPENDS ${TQ7XX_PACKAGING_DIR}/icons/128x128/${TQ7XX_ID}.png)
add_custom_target(tq7xx_window_icon ALL DEPENDS ${TQ7XX_RUNTIME_DIR}/${TQ7XX_ID}.png)

# ---- further programs go here, each with its own COMPONENT --------------------

# ---- tq7xx-log, the headless logger -----------------------------------------
# Its systemd template unit runs one logger a device (tq7xx-log@ttyUSB0); it is
# installed, not enabled.
install(TARGETS tq7xx-log RUNTIME DESTINATION bin COMPONENT log)
install(FILES ${TQ7XX_PACKAGING_DIR}/tq7xx-log@.service
  DESTINATION lib/systemd/system COMPONENT log)
