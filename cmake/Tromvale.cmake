# tv_library(NAME <target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Every library's include root is the repository root, so headers are named
# by their path: #include "internal/json/value.h".
function(tv_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# tv_test(NAME <exe> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...])
# One test program per area keeps link time down; CTest sees each GoogleTest
# case on its own, discovered when the tests run rather than at build time.
function(tv_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # An optimised build optimises the program's libraries; the test code
  # around them compiles a third faster at -O1 and runs no slower for it.
  target_compile_options(${A_NAME} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O1>")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # Listing a sanitizer build's cases on a busy machine takes seconds.
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${A_NAME}_CASES
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # The labels are set on the discovered cases by a script of their own: the
  # discovery writes its properties out as one flat list, in which a second
  # label would be read as a property's name, leaving the cases with the
  # first label alone.
  # The environment goes the same way, a variable's value being free to hold
  # blanks; it wins over the test preset's.
  if(A_LABELS OR A_ENVIRONMENT)
    set(props "")
    if(A_LABELS)
      string(APPEND props " LABELS \"${A_LABELS}\"")
    endif()
    if(A_ENVIRONMENT)
      string(APPEND props " ENVIRONMENT \"${A_ENVIRONMENT}\"")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_labels.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT
      "if(${A_NAME}_CASES)\n  set_tests_properties(\${${A_NAME}_CASES} PROPERTIES${props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
  tv_label_programs(${A_NAME} ${A_LABELS})
endfunction()

# tv_label_programs(<program> <label>...)
# tests_<label> builds every program the tests of a label run, so a preset
# that runs one label builds only what it runs.
function(tv_label_programs program)
  foreach(label IN LISTS ARGN)
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${program})
  endforeach()
endfunction()

# tv_bench(NAME <exe> SOURCES ... [DEPS ...])
# Every benchmark program lands in <build>/bench/, whichever area defines it.
function(tv_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT TV_BUILD_BENCH)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
