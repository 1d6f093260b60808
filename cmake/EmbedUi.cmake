# cmake -DDIST=<ui/dist> -DOUT=<folder> -P EmbedUi.cmake
#
# Writes ui_files_data.S (one .incbin per file) and ui_files_table.cpp (the
# sorted table of paths). Keys are paths relative to DIST with forward slashes,
# sorted in byte order. Files are rewritten only when their text changes.

if(NOT EXISTS "${DIST}/index.html")
  message(FATAL_ERROR "La compilación de la interfaz no produjo index.html en ${DIST}")
endif()

file(GLOB_RECURSE files RELATIVE "${DIST}" LIST_DIRECTORIES false "${DIST}/*")
list(SORT files COMPARE STRING CASE SENSITIVE ORDER ASCENDING)

set(asm "/* Generated from ui/dist: do not edit. */\n")
string(APPEND asm "  .section .note.GNU-stack,\"\",@progbits\n")
string(APPEND asm "  .section .rodata.merkabo_ui,\"a\",@progbits\n")
set(decls "")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  file(SHA256 "${DIST}/${rel}" digest)
  set(abs "${DIST}/${rel}")
  string(REPLACE "\\" "\\\\" abs_escaped "${abs}")
  string(REPLACE "\"" "\\\"" abs_escaped "${abs_escaped}")
  string(APPEND asm "/* ${rel} sha256 ${digest} */\n")
  string(APPEND asm "  .balign 16\n  .globl merkabo_ui_${index}\nmerkabo_ui_${index}:\n")
  string(APPEND asm "  .incbin \"${abs_escaped}\"\n  .globl merkabo_ui_${index}_end\nmerkabo_ui_${index}_end:\n  .byte 0\n")
  string(APPEND decls "extern \"C\" const unsigned char merkabo_ui_${index}[];\n")
  string(APPEND decls "extern \"C\" const unsigned char merkabo_ui_${index}_end[];\n")
  string(REPLACE "\\" "\\\\" rel_escaped "${rel}")
  string(REPLACE "\"" "\\\"" rel_escaped "${rel_escaped}")
  string(APPEND rows "    {\"${rel_escaped}\", merkabo_ui_${index}, merkabo_ui_${index}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(cpp "// Generated from ui/dist: do not edit.\n#include \"common/ui_files.hpp\"\n\n${decls}\n")
string(APPEND cpp "namespace merkabo::ui {\nnamespace {\nstruct Row {\n  const char* path;\n  const unsigned char* begin;\n  const unsigned char* end;\n};\n")
string(APPEND cpp "const Row kRows[] = {\n${rows}};\n}  // namespace\n\n")
string(APPEND cpp "const std::vector<UiFile>& files() {\n  static const std::vector<UiFile> table = [] {\n    std::vector<UiFile> out;\n")
string(APPEND cpp "    for (const Row& row : kRows) {\n      out.push_back({row.path, std::string_view(reinterpret_cast<const char*>(row.begin),\n                                                static_cast<std::size_t>(row.end - row.begin))});\n    }\n    return out;\n  }();\n  return table;\n}\n}  // namespace merkabo::ui\n")

foreach(pair "ui_files_data.S;asm" "ui_files_table.cpp;cpp")
  list(GET pair 0 name)
  list(GET pair 1 var)
  set(target "${OUT}/${name}")
  set(old "")
  if(EXISTS "${target}")
    file(READ "${target}" old)
  endif()
  if(NOT old STREQUAL "${${var}}")
    file(WRITE "${target}" "${${var}}")
  endif()
endforeach()
