# The Windows program's icon and version resource, what the portable zip and
# the installer hold (cmake --install), and the installer's script.
set(SEALDAY_ICO ${icon_dir}/sealday.ico)
set(SEALDAY_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/sealday.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sealday.manifest.in ${SEALDAY_MANIFEST} @ONLY)
# sealday.exe and its console twin sealday.com carry the same resources,
# each under its own file name.
foreach(program sealday sealday_console)
  if(program STREQUAL sealday)
    set(SEALDAY_PROGRAM_FILE sealday.exe)
  else()
    set(SEALDAY_PROGRAM_FILE sealday.com)
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sealday.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc @ONLY)
  target_sources(${program} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${program}.rc TARGET_DIRECTORY ${program}
    PROPERTIES OBJECT_DEPENDS "${SEALDAY_ICO};${SEALDAY_MANIFEST}")
  add_dependencies(${program} sealday_icons)
endforeach()

install(TARGETS sealday sealday_console RUNTIME DESTINATION .)
set(runtime_dlls ${SEALDAY_MINGW_DLLS})
foreach(module ${SEALDAY_QT_DLLS})
  list(APPEND runtime_dlls ${SEALDAY_WINDOWS_BIN}/Qt6${module}.dll)
endforeach()
install(FILES ${runtime_dlls} ${SEALDAY_WINDOWS_BIN}/qt.conf DESTINATION .)
install(FILES ${SEALDAY_WINDOWS_BIN}/plugins/platforms/qwindows.dll DESTINATION plugins/platforms)
install(FILES ${SEALDAY_WINDOWS_BIN}/plugins/styles/qwindowsvistastyle.dll DESTINATION plugins/styles)
install(DIRECTORY ${SEALDAY_WINDOWS_BIN}/translations ${SEALDAY_WINDOWS_BIN}/fonts DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${SEALDAY_ICO} DESTINATION .)
# The licences of everything in the package.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright DESTINATION licences RENAME SEALDAY.txt)
install(FILES /usr/share/doc/libqt6core6/copyright DESTINATION licences RENAME Qt.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licences RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licences RENAME GPL-3.txt)
install(FILES /usr/share/doc/fonts-ipafont-gothic/copyright DESTINATION licences RENAME IPA-Font.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences RENAME GCC-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licences RENAME mingw-w64.txt)
if(SEALDAY_PDF_STAMPING)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share DESTINATION .)
  install(DIRECTORY ${SEALDAY_WINDOWS_PDF}/share/licences/ DESTINATION licences)
  install(FILES /usr/share/doc/libz-mingw-w64/copyright DESTINATION licences RENAME zlib.txt)
endif()

set(SEALDAY_PACKAGE_NAME sealday-${PROJECT_VERSION}-win64)
# The installer's licence page: what the package holds and under which licences.
set(SEALDAY_LICENCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(SEALDAY_INSTALLER_BITMAP ${icon_dir}/installer.bmp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sealday.nsi.in ${CMAKE_BINARY_DIR}/sealday.nsi @ONLY)

# uninstall.exe (uninstall.c), which the installer puts beside NSIS's own
# uninstaller; not in the zip. C and static: it holds no DLL of the folder
# it empties.
enable_language(C)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/uninstall.rc
  "IDI_ICON1 ICON \"${SEALDAY_ICO}\"\n1 24 \"${SEALDAY_MANIFEST}\"\n")
add_executable(sealday_uninstall WIN32 ${CMAKE_CURRENT_LIST_DIR}/uninstall.c ${CMAKE_CURRENT_BINARY_DIR}/uninstall.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/uninstall.rc PROPERTIES OBJECT_DEPENDS "${SEALDAY_ICO};${SEALDAY_MANIFEST}")
add_dependencies(sealday_uninstall sealday_icons)
target_compile_definitions(sealday_uninstall PRIVATE UNICODE _UNICODE)
target_link_options(sealday_uninstall PRIVATE -municode -static)
set_target_properties(sealday_uninstall PROPERTIES OUTPUT_NAME uninstall
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_target_properties(sealday PROPERTIES WIN32_EXECUTABLE ON) # no console window of its own
