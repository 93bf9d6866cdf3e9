# kv_embed_file(<out-var> <symbol> <file>): writes an assembly source that links <file> in as
# read-only bytes between the symbols <symbol>_begin and <symbol>_end (one zero byte follows),
# and stores the source's path in <out-var>. The object is rebuilt when <file> changes.
function(kv_embed_file out_var symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  file(WRITE ${asm}
"    .section .rodata.${symbol},\"a\",@progbits
    .balign 16
    .globl ${symbol}_begin
    .globl ${symbol}_end
${symbol}_begin:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${file}")
  set(${out_var} ${asm} PARENT_SCOPE)
endfunction()
