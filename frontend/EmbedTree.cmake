# tv_embed_tree(NAME <name> DIR <folder>)
# Compiles every file under <folder> into a static library <name> (through
# the assembler's .incbin, so large trees cost no compile time; the compiler
# cache is bypassed for it, as it cannot see the included files) and a header
# "embedded/<name>.h" declaring
#     std::span<const tv::platform::EmbeddedFile> tv::embedded::<name>();
# with paths relative to <folder>. Files added or removed are picked up at the
# next build; edited files are re-embedded because the object depends on them.
include_guard(GLOBAL)

function(tv_embed_tree)
  cmake_parse_arguments(A "" "NAME;DIR" "" ${ARGN})
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${A_DIR} ${A_DIR}/*)
  list(FILTER files EXCLUDE REGEX "(^|/)\\.gitkeep$")
  list(SORT files)

  set(out ${PROJECT_BINARY_DIR}/generated/embedded)
  set(asm "")
  set(decls "")
  set(rows "")
  set(deps "")
  set(i 0)
  foreach(f IN LISTS files)
    set(sym "tv_embed_${A_NAME}_${i}")
    set(abs "${A_DIR}/${f}")
    list(APPEND deps "${abs}")
    string(REPLACE "\\" "\\\\" esc "${abs}")
    string(REPLACE "\"" "\\\"" esc "${esc}")
    string(APPEND asm
      "  .pushsection .rodata.${sym},\"a\",@progbits\n"
      "  .balign 16\n"
      "  .globl ${sym}_start\n  .hidden ${sym}_start\n"
      "  .globl ${sym}_end\n  .hidden ${sym}_end\n"
      "${sym}_start:\n  .incbin \"${esc}\"\n${sym}_end:\n  .byte 0\n  .popsection\n")
    string(REPLACE "\\" "\\\\" name "${f}")
    string(REPLACE "\"" "\\\"" name "${name}")
    string(APPEND decls "extern const char ${sym}_start[];\nextern const char ${sym}_end[];\n")
    string(APPEND rows "    {\"${name}\", std::string_view(${sym}_start, static_cast<std::size_t>(${sym}_end - ${sym}_start))},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # Sections are pushed and popped, so the compiler's own output after this
  # top-level asm (sanitizer constructors, for one) lands where it expects.
  string(APPEND asm "  .pushsection .note.GNU-stack,\"\",@progbits\n  .popsection\n")

  # The assembly rides in a C file, as top-level asm, so no extra language
  # needs enabling.
  string(REPLACE "\\" "\\\\" asm "${asm}")
  string(REPLACE "\"" "\\\"" asm "${asm}")
  string(REPLACE "\n" "\\n\"\n\"" asm "${asm}")
  file(CONFIGURE OUTPUT ${out}/${A_NAME}_data.c CONTENT "__asm__(\"${asm}\");\n" @ONLY)
  file(CONFIGURE OUTPUT ${out}/${A_NAME}.h CONTENT
"#pragma once
// Generated: the files of ${A_DIR}.
#include <span>

#include \"platform/assets.h\"

namespace tv::embedded {
std::span<const tv::platform::EmbeddedFile> ${A_NAME}();
}
" @ONLY)
  file(CONFIGURE OUTPUT ${out}/${A_NAME}.cpp CONTENT
"// Generated: the files of ${A_DIR}.
#include \"embedded/${A_NAME}.h\"

#include <array>
#include <cstddef>
#include <string_view>

extern \"C\" {
${decls}}

namespace tv::embedded {
std::span<const tv::platform::EmbeddedFile> ${A_NAME}() {
  static const std::array<tv::platform::EmbeddedFile, ${i}> files{{
${rows}  }};
  return files;
}
}  // namespace tv::embedded
" @ONLY)
  set_source_files_properties(${out}/${A_NAME}_data.c PROPERTIES OBJECT_DEPENDS "${deps}")
  tv_library(NAME ${A_NAME} SOURCES ${out}/${A_NAME}_data.c ${out}/${A_NAME}.cpp PUBLIC_DEPS tv_platform)
  set_target_properties(${A_NAME} PROPERTIES C_COMPILER_LAUNCHER "")
endfunction()
