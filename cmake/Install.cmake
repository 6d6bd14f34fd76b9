# What `cmake --install` lays out and what CPack packs.
#
# Linux (prefix/):
#   bin/hivora                      the host; RUNPATH $ORIGIN/../lib/hivora
#   lib/hivora/libhivora.so         the component, with the platform layer, the client library
#   lib/hivora/libhvplatform.so     and the texts beside it, where the component looks for them
#   lib/hivora/libKbase70U.so       (RUNPATH $ORIGIN); a folder of their own, as these are
#   lib/hivora/KvIntRes.loc,        private libraries no other program links
#   lib/hivora/1031/KvIntRes.loc
#   share/hivora/samples/demo/      the demo machine, the host's default machine
#   share/man/man1/hivora.1, share/doc/hivora/README.md
# Windows (the .zip): one folder, as an installer lays it out: hivora.exe, hivora.dll,
#   Kbase70U.dll, KvIntRes.loc, 1031\KvIntRes.loc, INSTALL.txt, README.md.
#
# The build tree keeps everything in build/<preset>/bin with RUNPATH $ORIGIN, so it can be
# moved too.

if(WIN32)
  set(HV_INSTALL_BIN .)
  set(HV_INSTALL_LIB .)
  set(HV_INSTALL_DOC .)
else()
  include(GNUInstallDirs)
  set(HV_INSTALL_BIN bin)
  set(HV_INSTALL_LIB lib/hivora)
  set(HV_INSTALL_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc/hivora)
  set_target_properties(hivora_host PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/hivora")
  set_target_properties(hivora_component hvplatform Kbase70U PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS hivora_host RUNTIME DESTINATION ${HV_INSTALL_BIN})
# The registry-editor launcher lives beside the host, where the component looks for it.
if(TARGET hvedit)
  install(TARGETS hvedit RUNTIME DESTINATION ${HV_INSTALL_BIN})
endif()
install(TARGETS hivora_component Kbase70U RUNTIME DESTINATION ${HV_INSTALL_LIB} LIBRARY DESTINATION ${HV_INSTALL_LIB})
if(NOT WIN32)
  install(TARGETS hvplatform LIBRARY DESTINATION ${HV_INSTALL_LIB})
endif()
get_property(HV_TEXT_FOLDERS GLOBAL PROPERTY HIVORA_TEXT_FOLDERS)
foreach(folder IN LISTS HV_TEXT_FOLDERS)
  install(FILES ${HIVORA_OUT_DIR}/${folder}KvIntRes.loc DESTINATION ${HV_INSTALL_LIB}/${folder})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${HV_INSTALL_DOC})
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/INSTALL-windows.txt DESTINATION . RENAME INSTALL.txt)
else()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/samples/demo DESTINATION share/hivora/samples
          PATTERN CMakeLists.txt EXCLUDE)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/hivora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME hivora)
set(CPACK_PACKAGE_VENDOR "Hivora")
set(CPACK_PACKAGE_CONTACT "Hivora maintainers <hivora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "registry scanner engine: finds registry entries that point at missing files")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Symbols stay in the build tree; the packages carry stripped files.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The libraries' own dependencies (libc, libstdc++, hivex), found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
