# What agent.exe says about itself: a version resource and an application
# manifest, no debug sections, and its SHA-256 printed at every link so
# that what is deployed can be compared with what was built.

# The version comes from the one constant that -version prints, read from
# its source: a header under internal/ defining kAgentVersion = "X.Y.Z".
function(qm_agent_version out_text)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/internal/*.h)
  set(files)
  set(values)
  foreach(h ${headers})
    file(READ ${h} text)
    string(REGEX MATCHALL "kAgentVersion = \"[^\"]*\"" hits "${text}")
    foreach(hit ${hits})
      list(APPEND files ${h})
      list(APPEND values "${hit}")
    endforeach()
  endforeach()
  list(LENGTH files n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "kAgentVersion: expected one definition under internal/, found ${n}: ${files}")
  endif()
  if(NOT values MATCHES "^kAgentVersion = \"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"$")
    message(FATAL_ERROR "kAgentVersion in ${files} is not three numbers: ${values}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(${out_text} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}" PARENT_SCOPE)
endfunction()

qm_agent_version(QM_AGENT_VERSION)

# qm_agent_identity(TARGET): resources, stripping and the printed hash.
function(qm_agent_identity target)
  string(REPLACE "." "," numbers "${QM_AGENT_VERSION},0")
  set(QM_VERSION_NUMBERS ${numbers})
  set(QM_MANIFEST ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/agent.manifest)
  set(rc ${CMAKE_BINARY_DIR}/agent_resources.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/agent_resources.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QM_MANIFEST})
  target_sources(${target} PRIVATE ${rc})

  # Linked with everything, then split: the shipped exe without symbols or
  # debug sections, and beside it TARGET.exe.debug with them, for
  # debuggers and for the check that hardening reached the code.
  set(exe $<TARGET_FILE:${target}>)
  # Signed after stripping, when the build signs, so that the printed hash
  # is the hash of what is deployed and packaged.
  set(sign)
  if(QM_SIGN)
    set(sign COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/installer/package.py sign ${exe})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${exe} ${exe}.debug
    # strip stamps the time of day into the header unless told otherwise.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP} --strip-all ${exe}
    ${sign}
    COMMAND ${CMAKE_COMMAND} -E sha256sum $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
