# Checks the key setting TILLVANE_UPDATE_PUBLIC_KEY: empty, or the Base64 of a
# minisign public key file's text (an "untrusted comment:" line, then the key
# line: "Ed", the key id and the key, 42 bytes in Base64). Anything else stops
# the configuration. Also runs on its own:
#   cmake -DTILLVANE_UPDATE_PUBLIC_KEY=... -P cmake/UpdateKey.cmake
function(check_update_key value)
  if(value STREQUAL "")
    return()
  endif()
  set(bad "TILLVANE_UPDATE_PUBLIC_KEY is not the Base64 of a minisign public key file")
  string(LENGTH "${value}" length)
  if(length LESS 148 OR length GREATER 152 OR NOT value MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${bad}")
  endif()
  execute_process(COMMAND sh -c "printf %s \"$1\" | base64 -d" sh "${value}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT text MATCHES "^untrusted comment: [^\n]*\n(RW[Q-T][A-Za-z0-9+/]+)\n?$")
    message(FATAL_ERROR "${bad}")
  endif()
  string(LENGTH "${CMAKE_MATCH_1}" line_length)
  if(NOT line_length EQUAL 56)
    message(FATAL_ERROR "${bad}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  check_update_key("${TILLVANE_UPDATE_PUBLIC_KEY}")
endif()
