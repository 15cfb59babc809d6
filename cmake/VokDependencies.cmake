# System libraries the server links against (Debian: libsqlite3-dev, zlib1g-dev,
# libiniparser-dev, libsodium-dev). Each becomes an imported target the folders name.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)

# vok_import_library(TARGET HEADER LIBRARY [SUFFIX]): an imported target for a
# library found by its header and its library name.
function(vok_import_library target header library)
  string(MAKE_C_IDENTIFIER "${target}" id)
  find_path(${id}_INCLUDE_DIR ${header} PATH_SUFFIXES ${ARGN} REQUIRED)
  find_library(${id}_LIBRARY ${library} REQUIRED)
  if(NOT TARGET ${target})
    add_library(${target} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${${id}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${${id}_INCLUDE_DIR})
  endif()
endfunction()

vok_import_library(iniparser::iniparser iniparser.h iniparser iniparser)
vok_import_library(sodium::sodium sodium.h sodium)
