# The portable build: programs that run on any current Linux desktop (glibc 2.34 or later, GTK 3,
# OpenSSL 3) with nothing else installed. What a desktop does not have is linked in statically from
# KV_STATIC_PREFIX; OpenSSL, zlib and the GTK stack stay the system's shared libraries so that they
# get the distribution's security updates. libgcc stays shared too: its static unwinder needs a
# newer glibc than the one aimed at.
if(NOT KV_STATIC_PREFIX OR NOT EXISTS ${KV_STATIC_PREFIX}/lib/libcurl.a)
  message(FATAL_ERROR "KV_PORTABLE needs KV_STATIC_PREFIX from scripts/build-static-deps.sh")
endif()
find_package(ZLIB REQUIRED)

set(KV_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(KV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
# The file is found and run from wherever it was put: no search path of the build machine in it.
set(CMAKE_SKIP_RPATH ON)
# Unused sections are dropped: besides the size, this keeps out libstdc++'s random_device, whose
# arc4random would need glibc 2.36.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static-libstdc++ -Wl,--gc-sections -Wl,--as-needed -Wl,-O1 -Wl,-z,relro,-z,now)

# kv_static_import(target library [INCLUDES dirs] [DEFINES defs] [DEPS targets]) declares one of the
# prefix's static libraries under the name the rest of the build links.
function(kv_static_import target library)
  cmake_parse_arguments(ARG "" "" "DEFINES;DEPS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${KV_STATIC_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${KV_STATIC_PREFIX}/lib/${library};${ARG_DEPS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

kv_static_import(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
                 DEPS "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
kv_static_import(PkgConfig::JSONCPP libjsoncpp.a)
kv_static_import(PkgConfig::TINYXML2 libtinyxml2.a)
kv_static_import(PkgConfig::LIBZIP libzip.a DEPS ZLIB::ZLIB)

# The reporting client's C functions, exported by the installer itself (it carries the client
# inside); nothing else of ours is exported.
set(KV_EXPORTED_FUNCTIONS CreateExportObj DestroyExportObj NSISLog)
