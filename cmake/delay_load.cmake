# WINHTTP.dll and bcrypt.dll are not KnownDLLs: imported the ordinary way,
# the loader would look for them beside the exe before any code of ours
# runs. ADVAPI32.dll is one, but what it loads in turn need not be (under
# Wine it brings bcrypt.dll). Their import libraries are made here in
# delay-load form from the lists in delayload/, so each DLL is loaded at its
# first call, after wmain has limited loading to System32, and the exe's
# load-time imports are KERNEL32 and msvcrt alone. A function missing from
# a list would come from the compiler's default import library instead, as
# a load-time import, which tests/agent_exe_test.py refuses.
# __delayLoadHelper2 comes with mingw-w64's runtime (libmingwex).

# qm_delay_import(NAME): the target qm_delayed_NAME links delayload/NAME.def.
function(qm_delay_import name)
  set(def ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/delayload/${name}.def)
  set(dir ${CMAKE_BINARY_DIR}/delayload)
  set(libname lib${name}_delayed.a)
  set(lib ${dir}/${libname})
  file(MAKE_DIRECTORY ${dir})
  # Named from inside its folder, with a fixed temporary prefix: dlltool
  # builds symbol names from the output path, and its default prefix
  # carries its process id.
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${libname} --temp-prefix ${name}
    DEPENDS ${def}
    WORKING_DIRECTORY ${dir}
    COMMENT "Delay-load import library for ${name}"
    VERBATIM)
  add_custom_target(qm_${name}_delayed_lib DEPENDS ${lib})
  add_library(qm_delayed_${name} INTERFACE)
  target_link_libraries(qm_delayed_${name} INTERFACE ${lib})
  add_dependencies(qm_delayed_${name} qm_${name}_delayed_lib)
endfunction()

qm_delay_import(winhttp)
qm_delay_import(bcrypt)
qm_delay_import(advapi32)
