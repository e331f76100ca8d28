# The rule the program reads its update-signing key setting by
# (updater::ParseTrustedManifestKeys), so that a setting the program would
# refuse at start-up fails the configure step instead: comma-separated
# entries "id=key", white space around entries, ids and keys ignored, blank
# entries skipped, ids unique, and each key the standard Base64 of a 32-byte
# Ed25519 public key (43 characters and an optional "=", line breaks inside
# skipped). An empty setting is no keys. The messages are the program's.
#
# As a script: cmake -DTV_TRUSTED_MANIFEST_KEYS=<setting> -P trusted_manifest_keys.cmake
# fails with the reason when the setting does not parse.

cmake_policy(VERSION 3.25)

# The white space the program trims, as UTF-8 bytes: ASCII's, U+0085,
# U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
set(_tv_spaces "")
foreach(_tv_bytes 9 10 11 12 13 32 "194;133" "194;160" "225;154;128"
        "226;128;128" "226;128;129" "226;128;130" "226;128;131" "226;128;132" "226;128;133"
        "226;128;134" "226;128;135" "226;128;136" "226;128;137" "226;128;138"
        "226;128;168" "226;128;169" "226;128;175" "226;129;159" "227;128;128")
  string(ASCII ${_tv_bytes} _tv_char)
  list(APPEND _tv_spaces "${_tv_char}")
endforeach()
list(JOIN _tv_spaces "|" _tv_space_regex)
set(_tv_space_regex "(${_tv_space_regex})")

# <out_var> = <text> without leading and trailing white space.
function(_tv_trim text out_var)
  string(REGEX REPLACE "^${_tv_space_regex}+" "" text "${text}")
  string(REGEX REPLACE "${_tv_space_regex}+$" "" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# <out_var> = why <setting> does not parse, or "" when it does.
function(tv_trusted_manifest_keys_error setting out_var)
  set(${out_var} "" PARENT_SCOPE)
  set(seen ",")
  _tv_trim("${setting}" rest)
  # Read with FIND and SUBSTRING, not as a list: an id may hold ";".
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "," comma)
    if(comma EQUAL -1)
      set(entry "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${comma} entry)
      math(EXPR next "${comma} + 1")
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    _tv_trim("${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    string(FIND "${entry}" "=" eq)
    if(eq EQUAL -1)
      set(${out_var} "invalid trusted manifest key entry" PARENT_SCOPE)
      return()
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} id)
    math(EXPR next "${eq} + 1")
    string(SUBSTRING "${entry}" ${next} -1 key)
    _tv_trim("${id}" id)
    _tv_trim("${key}" key)
    if(id STREQUAL "" OR key STREQUAL "")
      set(${out_var} "invalid trusted manifest key entry" PARENT_SCOPE)
      return()
    endif()
    string(FIND "${seen}" ",${id}," found)
    if(NOT found EQUAL -1)
      set(${out_var} "duplicate trusted manifest key id \"${id}\"" PARENT_SCOPE)
      return()
    endif()
    string(APPEND seen "${id},")
    # 32 bytes are ten whole groups of four characters and three characters
    # for the last two bytes; "=" pads that group to four.
    string(REGEX REPLACE "[\r\n]" "" key "${key}")
    string(REGEX REPLACE "=$" "" digits "${key}")
    string(LENGTH "${digits}" length)
    if(NOT length EQUAL 43 OR NOT digits MATCHES "^[A-Za-z0-9+/]+$")
      set(${out_var} "trusted manifest key \"${id}\" is not a valid Ed25519 public key" PARENT_SCOPE)
      return()
    endif()
  endwhile()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tv_trusted_manifest_keys_error("${TV_TRUSTED_MANIFEST_KEYS}" reason)
  if(NOT reason STREQUAL "")
    message(FATAL_ERROR "${reason}")
  endif()
endif()
