# Shared build settings of our own targets.

# Warnings as errors for our code only (not for third-party code such as GoogleTest). The
# fuzz build (clang) keeps the warnings but does not stop on them: gcc is the compiler that
# holds the code to zero warnings.
option(HIVORA_WERROR "Treat warnings of our own code as errors" ON)
function(hv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(HIVORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(WIN32)
  # Windows files import nothing but system DLLs: no libstdc++, libgcc or libwinpthread.
  add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_link_options(-static -municode)
  set(HIVORA_WIN32_LIBS ole32 oleaut32 uuid advapi32 shell32 shlwapi version wtsapi32 userenv user32)
endif()

# A DLL or shared library named exactly as given on Windows (no "lib" prefix there).
function(hv_windows_dll_name target name)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  else()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name})
  endif()
endfunction()
