# cmake -DCASES=<table.json> -P trusted_manifest_keys_test.cmake
# Runs trusted_manifest_keys.cmake as a script on every setting of the table
# the program's parser is tested with (internal/updater/testdata): a setting
# the parser takes must pass, and one it refuses must fail with the parser's
# message. Fails naming every case that does not.
cmake_policy(VERSION 3.25)
set(check ${CMAKE_CURRENT_LIST_DIR}/trusted_manifest_keys.cmake)
file(READ "${CASES}" table)
string(JSON count LENGTH "${table}")
math(EXPR last "${count} - 1")
set(failed "")
foreach(i RANGE ${last})
  string(JSON name GET "${table}" ${i} name)
  string(JSON setting GET "${table}" ${i} setting)
  string(JSON want GET "${table}" ${i} error)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTV_TRUSTED_MANIFEST_KEYS=${setting}" -P ${check}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps a long message over indented lines: compared word by word.
  string(REGEX REPLACE "[ \t\r\n]+" " " err "${err}")
  string(STRIP "${err}" err)
  if(want STREQUAL "")
    if(NOT status EQUAL 0)
      string(APPEND failed "\n  ${name}: refused, the program takes it: ${err}")
    endif()
  else()
    string(FIND "${err}" "${want}" at)
    if(status EQUAL 0)
      string(APPEND failed "\n  ${name}: taken, the program refuses it with \"${want}\"")
    elseif(at EQUAL -1)
      string(APPEND failed "\n  ${name}: the program refuses it with \"${want}\", the check with: ${err}")
    endif()
  endif()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "the configure check of TV_TRUSTED_MANIFEST_KEYS disagrees with the program:${failed}")
endif()
message(STATUS "${count} settings checked")
