# vok_add_game(TARGET name SOURCE dir OUTPUT dir [BASE dir])
#
# Builds a game folder from text sources: every SOURCE/db/<file>.sql becomes
# the SQLite file OUTPUT/<file> (game.vok.sql -> game.vok) through vok_makedb,
# every SOURCE/maps/<name>.txt the map tile file OUTPUT/maps/<name>.map through
# vok_makemap (which takes the tile and map class ids from the game's
# types.db), and everything under SOURCE/scripts is copied to OUTPUT/scripts.
# With BASE, the game extends another game's sources: each BASE/db/<file>.sql
# is run first, then SOURCE's file of the same name, if any. The custom target
# `name` is part of the default build.
function(vok_add_game target)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT;BASE" "" ${ARGN})
  set(sql_files)
  if(ARG_BASE)
    file(GLOB sql_files CONFIGURE_DEPENDS ${ARG_BASE}/db/*.sql)
  endif()
  file(GLOB own_sql_files CONFIGURE_DEPENDS ${ARG_SOURCE}/db/*.sql)
  list(APPEND sql_files ${own_sql_files})
  file(GLOB map_files CONFIGURE_DEPENDS ${ARG_SOURCE}/maps/*.txt)
  file(GLOB_RECURSE script_files CONFIGURE_DEPENDS RELATIVE ${ARG_SOURCE} ${ARG_SOURCE}/scripts/*)

  # Every database with the SQL scripts that make it, in order.
  set(databases)
  foreach(sql ${sql_files})
    get_filename_component(name ${sql} NAME)
    string(REGEX REPLACE "\\.sql$" "" database ${name})
    string(MAKE_C_IDENTIFIER ${database} key)
    if(NOT DEFINED scripts_${key})
      list(APPEND databases ${database})
    endif()
    list(APPEND scripts_${key} ${sql})
  endforeach()

  # The server writes to types.db when it runs on the built folder, so the
  # maps depend on a stamp made with the database rather than on its file:
  # they are rebuilt when the database is, not after every run.
  set(types_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.types.db.stamp)
  set(outputs)
  foreach(database ${databases})
    string(MAKE_C_IDENTIFIER ${database} key)
    set(out ${ARG_OUTPUT}/${database})
    set(stamp_output)
    set(stamp_command)
    if(database STREQUAL "types.db")
      set(stamp_output ${types_stamp})
      set(stamp_command COMMAND ${CMAKE_COMMAND} -E touch ${types_stamp})
    endif()
    add_custom_command(OUTPUT ${out} ${stamp_output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}
      COMMAND vok_makedb ${out} ${scripts_${key}}
      ${stamp_command}
      DEPENDS vok_makedb ${scripts_${key}}
      COMMENT "Building ${database} for ${target}")
    list(APPEND outputs ${out})
  endforeach()
  foreach(source ${map_files})
    get_filename_component(name ${source} NAME_WE)
    set(out ${ARG_OUTPUT}/maps/${name}.map)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}/maps
      COMMAND vok_makemap ${out} ${source} ${ARG_OUTPUT}/types.db
      DEPENDS vok_makemap ${source} ${types_stamp}
      COMMENT "Building map ${name} for ${target}")
    list(APPEND outputs ${out})
  endforeach()
  foreach(script ${script_files})
    set(out ${ARG_OUTPUT}/${script})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_SOURCE}/${script} ${out}
      DEPENDS ${ARG_SOURCE}/${script})
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
