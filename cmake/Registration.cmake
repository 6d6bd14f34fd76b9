# The registration script travels inside the component. On Windows it is resource REGISTRY 102
# of hivora.dll (resources/ puts it into the component's .rc); elsewhere a compiled-in text.
if(NOT WIN32)
  set(HV_RGS ${CMAKE_SOURCE_DIR}/resources/hivora.rgs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HV_RGS})
  file(READ ${HV_RGS} HV_RGS_TEXT)
  set(HV_RGS_CPP ${CMAKE_BINARY_DIR}/generated/registration_script.cpp)
  file(CONFIGURE OUTPUT ${HV_RGS_CPP}
       CONTENT "extern const wchar_t kHivoraRegistrationScript[];\nconst wchar_t kHivoraRegistrationScript[] = LR\"HVRGS(@HV_RGS_TEXT@)HVRGS\";\n"
       @ONLY)
  target_sources(hivora_core PRIVATE ${HV_RGS_CPP})
endif()
