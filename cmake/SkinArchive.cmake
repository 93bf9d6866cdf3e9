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
kv_embed_file(KV_SKIN_ASM kv_skin_archive ${KV_SKIN_ZIP})
add_library(kv_skin_resource STATIC ${KV_SKIN_ASM} ${PROJECT_SOURCE_DIR}/src/platform/skin_resource.cpp)
target_include_directories(kv_skin_resource PUBLIC ${PROJECT_SOURCE_DIR}/src)
