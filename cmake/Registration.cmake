# The registration script travels inside the component: resource REGISTRY 102 of hivora.dll
# on Windows, a compiled-in text elsewhere.
set(HV_RGS ${CMAKE_SOURCE_DIR}/resources/hivora.rgs)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HV_RGS})
if(WIN32)
  set(HV_RGS_RC ${CMAKE_BINARY_DIR}/generated/registration.rc)
  file(WRITE ${HV_RGS_RC} "102 REGISTRY \"${HV_RGS}\"\n")
  target_sources(hivora_component PRIVATE ${HV_RGS_RC})
else()
  file(READ ${HV_RGS} HV_RGS_TEXT)
  set(HV_RGS_CPP ${CMAKE_BINARY_DIR}/generated/registration_script.cpp)
  file(CONFIGURE OUTPUT ${HV_RGS_CPP}
       CONTENT "extern const wchar_t kHivoraRegistrationScript[];\nconst wchar_t kHivoraRegistrationScript[] = LR\"HVRGS(@HV_RGS_TEXT@)HVRGS\";\n"
       @ONLY)
  target_sources(hivora_core PRIVATE ${HV_RGS_CPP})
endif()
