# The Windows build (cross-built with mingw-w64, see scripts/windows.sh):
# every program in one folder laid out as the package is, with the DLLs,
# plugins, translations and faces it needs, so that the tests and the
# packaging run the same layout under Wine.
enable_language(RC)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(SEALDAY_WINDOWS_BIN ${CMAKE_BINARY_DIR}/bin)

get_filename_component(SEALDAY_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
set(SEALDAY_MINGW_DLLS
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
  /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
set(SEALDAY_QT_DLLS Core Gui Widgets)
set(qt_dlls ${SEALDAY_QT_PREFIX}/bin/Qt6Test.dll) # the tests' only
foreach(module ${SEALDAY_QT_DLLS})
  list(APPEND qt_dlls ${SEALDAY_QT_PREFIX}/bin/Qt6${module}.dll)
endforeach()
# The faces the seal and the window are drawn with, where Windows has no
# MS fonts (IPA Font License: redistribution allowed with the licence).
set(SEALDAY_WINDOWS_FONTS
  /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf
  /usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf)
file(COPY ${SEALDAY_MINGW_DLLS} ${qt_dlls} DESTINATION ${SEALDAY_WINDOWS_BIN})
file(COPY ${SEALDAY_QT_PREFIX}/plugins/platforms/qwindows.dll ${SEALDAY_QT_PREFIX}/plugins/platforms/qoffscreen.dll
  DESTINATION ${SEALDAY_WINDOWS_BIN}/plugins/platforms)
file(COPY ${SEALDAY_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${SEALDAY_WINDOWS_BIN}/plugins/styles)
file(COPY /usr/share/qt6/translations/qtbase_ja.qm /usr/share/qt6/translations/qt_ja.qm
  DESTINATION ${SEALDAY_WINDOWS_BIN}/translations)
file(COPY ${SEALDAY_WINDOWS_FONTS} DESTINATION ${SEALDAY_WINDOWS_BIN}/fonts)
# The PDF libraries (static, in the PDF module) and the data Poppler reads.
set(SEALDAY_WINDOWS_PDF "" CACHE PATH "Where scripts/windows.sh built qpdf and Poppler for Windows")
set(SEALDAY_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
if(SEALDAY_PDF_STAMPING)
  if(NOT EXISTS ${SEALDAY_WINDOWS_PDF}/lib/libpoppler-qt6.a)
    message(FATAL_ERROR "SEALDAY_WINDOWS_PDF='${SEALDAY_WINDOWS_PDF}' holds no Poppler: run scripts/windows.sh")
  endif()
  # Poppler looks for share\poppler beside its module, or beside the folder
  # when the module is in a bin folder, as it is in this build.
  file(COPY ${SEALDAY_WINDOWS_PDF}/share/poppler DESTINATION ${CMAKE_BINARY_DIR}/share)
endif()
file(WRITE ${SEALDAY_WINDOWS_BIN}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")

# Programs of this build run under Wine: tests, and make_icons while building.
find_program(SEALDAY_WINE NAMES wine wine64 PATHS /usr/lib/wine REQUIRED)
set(SEALDAY_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
