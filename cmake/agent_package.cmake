# The Windows Installer package: the custom action DLL, and
# QuenmoraAgent-VERSION-x64.msi built by installer/package.py with wixl
# from installer/QuenmoraAgent.wxs, once agent.exe is linked, stripped,
# signed when QM_SIGN is on, and its hash printed.

find_program(QM_PACKAGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(QM_WIXL wixl PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QM_WIXL)
  message(FATAL_ERROR "wixl is missing: run scripts/setup.sh")
endif()
set(QM_PACKAGE_SCRIPT ${CMAKE_SOURCE_DIR}/installer/package.py)

add_library(quenmora_actions SHARED installer/installer_entry_windows.cpp)
target_link_libraries(quenmora_actions PRIVATE qm_installer msi)
set_target_properties(quenmora_actions PROPERTIES PREFIX "" OUTPUT_NAME QuenmoraAgentActions)
target_link_options(quenmora_actions PRIVATE -s)
qm_warnings(quenmora_actions)
if(QM_SIGN)
  add_custom_command(TARGET quenmora_actions POST_BUILD
    COMMAND ${QM_PACKAGE_PYTHON} ${QM_PACKAGE_SCRIPT} sign $<TARGET_FILE:quenmora_actions> VERBATIM)
endif()

set(QM_PACKAGE ${CMAKE_BINARY_DIR}/QuenmoraAgent-${QM_AGENT_VERSION}-x64.msi)
set(sign)
if(QM_SIGN)
  set(sign --sign)
endif()
add_custom_command(OUTPUT ${QM_PACKAGE}
  COMMAND ${QM_PACKAGE_PYTHON} ${QM_PACKAGE_SCRIPT} build --version ${QM_AGENT_VERSION}
          --exe $<TARGET_FILE:agent> --actions $<TARGET_FILE:quenmora_actions> --out ${QM_PACKAGE} ${sign}
  DEPENDS agent quenmora_actions ${CMAKE_SOURCE_DIR}/installer/QuenmoraAgent.wxs ${QM_PACKAGE_SCRIPT}
  VERBATIM)
add_custom_target(package ALL DEPENDS ${QM_PACKAGE})
