# System libraries the server links against (Debian: libsqlite3-dev, zlib1g-dev,
# libiniparser-dev, libsodium-dev). Each becomes an imported target the folders name.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)

find_path(INIPARSER_INCLUDE_DIR iniparser.h PATH_SUFFIXES iniparser REQUIRED)
find_library(INIPARSER_LIBRARY iniparser REQUIRED)
if(NOT TARGET iniparser::iniparser)
  add_library(iniparser::iniparser UNKNOWN IMPORTED)
  set_target_properties(iniparser::iniparser PROPERTIES
    IMPORTED_LOCATION ${INIPARSER_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${INIPARSER_INCLUDE_DIR})
endif()

find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
find_library(SODIUM_LIBRARY sodium REQUIRED)
if(NOT TARGET sodium::sodium)
  add_library(sodium::sodium UNKNOWN IMPORTED)
  set_target_properties(sodium::sodium PROPERTIES
    IMPORTED_LOCATION ${SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SODIUM_INCLUDE_DIR})
endif()
