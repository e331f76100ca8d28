# cmake -DROOT=<source folder> -P check_layering.cmake
# Fails, naming every offending line, when a folder includes a folder it must
# not reach: internal/ is the bottom layer (the desktop layer, the build's
# settings and the program root come in from above, as values or through
# interfaces internal/ declares), and the program root's shared parts do not
# reach back into the folders built on them. internal/'s CMake files must
# not link the desktop layer's or the settings' libraries either.

# Each rule: <folder>|<include prefix it must not name>.
set(rules
  "internal|platform/"
  "internal|configs/"
  "internal|controllers/"
  "internal|app/"
  "internal|cmd/"
  # app/binding runs rows through the area services of app/shared.
  "app/shared|app/binding/"
  # Employee access uses the session's refresh; the session knows nothing of it.
  "app/session|app/employee/")

set(found "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 prefix)
  file(GLOB_RECURSE files RELATIVE "${ROOT}"
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${prefix}")
    foreach(line IN LISTS lines)
      string(APPEND found "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE cmake_files RELATIVE "${ROOT}" "${ROOT}/internal/CMakeLists.txt" "${ROOT}/internal/*/CMakeLists.txt")
foreach(file IN LISTS cmake_files)
  file(STRINGS "${ROOT}/${file}" lines REGEX "tv_platform|tv_configs")
  foreach(line IN LISTS lines)
    string(APPEND found "  ${file}: links ${line}\n")
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "includes or links across the layers:\n${found}")
endif()
