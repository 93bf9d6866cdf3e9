# Packs res/skin into skin.zip and links it into the library kv_skin_resource, which exposes it as
# the symbols kv_skin_archive_begin / kv_skin_archive_end (see src/platform/skin_resource.h).
file(GLOB_RECURSE KV_SKIN_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/skin/*)
set(KV_SKIN_ZIP ${CMAKE_BINARY_DIR}/skin.zip)
add_custom_command(
  OUTPUT ${KV_SKIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KV_SKIN_ZIP}
  # -X leaves out extra file attributes and -D leaves out directory entries, so only the files go in.
  COMMAND zip -q -r -X -D ${KV_SKIN_ZIP} .
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/res/skin
  DEPENDS ${KV_SKIN_FILES}
  COMMENT "Packing the skin archive"
  VERBATIM)
set(KV_SKIN_ASM ${CMAKE_BINARY_DIR}/skin_resource.S)
file(WRITE ${KV_SKIN_ASM}
"    .section .rodata.kv_skin,\"a\",@progbits
    .balign 16
    .globl kv_skin_archive_begin
    .globl kv_skin_archive_end
kv_skin_archive_begin:
    .incbin \"${KV_SKIN_ZIP}\"
kv_skin_archive_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
set_source_files_properties(${KV_SKIN_ASM} PROPERTIES OBJECT_DEPENDS ${KV_SKIN_ZIP})
add_library(kv_skin_resource STATIC ${KV_SKIN_ASM} ${PROJECT_SOURCE_DIR}/src/platform/skin_resource.cpp)
target_include_directories(kv_skin_resource PUBLIC ${PROJECT_SOURCE_DIR}/src)
