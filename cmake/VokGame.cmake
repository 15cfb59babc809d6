# vok_add_game(TARGET name SOURCE dir OUTPUT dir [BASE dir] [FRESH_PLAYERS])
#
# Builds a game folder from text sources: every SOURCE/db/<file>.sql becomes
# the SQLite file OUTPUT/<file> (game.vok.sql -> game.vok) through vok_makedb,
# every SOURCE/maps/<name>.txt the map tile file OUTPUT/maps/<name>.map through
# vok_makemap (which takes the tile and map class ids from the game's types.db,
# read from a copy built beside the build rules), and everything under
# SOURCE/scripts is copied to OUTPUT/scripts.
# With BASE, the game extends another game's sources: each BASE/db/<file>.sql
# is run first, then SOURCE's file of the same name, if any. The custom target
# `name` is part of the default build.
#
# OUTPUT/player.db holds the game's accounts and players once the server has
# run: it is made only when it is missing and never replaced by a build (a
# change of its SQL is reported, not applied). With FRESH_PLAYERS it is
# remade like the other databases whenever its SQL changes, for test games
# whose players are the tests' own.
set(VOK_KEPT_DATABASE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VokKeptDatabase.cmake)

function(vok_add_game target)
  cmake_parse_arguments(ARG "FRESH_PLAYERS" "SOURCE;OUTPUT;BASE" "" ${ARGN})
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

  set(outputs)
  set(kept_targets)
  foreach(database ${databases})
    string(MAKE_C_IDENTIFIER ${database} key)
    set(out ${ARG_OUTPUT}/${database})
    if(database STREQUAL "player.db" AND NOT ARG_FRESH_PLAYERS)
      # Run at every build: it does nothing but look when the file exists.
      string(REPLACE ";" "|" scripts "${scripts_${key}}")
      add_custom_target(${target}_players
        COMMAND ${CMAKE_COMMAND} -DDATABASE=${out} -DMAKEDB=$<TARGET_FILE:vok_makedb> -DSCRIPTS=${scripts}
                -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/${target}-player-db.sha256 -P ${VOK_KEPT_DATABASE_SCRIPT}
        COMMENT "Keeping the players of ${target} (${out})"
        VERBATIM)
      add_dependencies(${target}_players vok_makedb)
      list(APPEND kept_targets ${target}_players)
      continue()
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}
      COMMAND vok_makedb ${out} ${scripts_${key}}
      DEPENDS vok_makedb ${scripts_${key}}
      COMMENT "Building ${database} for ${target}")
    list(APPEND outputs ${out})
  endforeach()
  # The maps take their class ids from a copy of types.db of their own: the
  # server writes to the game folder's types.db when it runs there, which
  # must not make every map out of date.
  if(map_files)
    set(map_types ${CMAKE_CURRENT_BINARY_DIR}/${target}-map-types.db)
    add_custom_command(OUTPUT ${map_types}
      COMMAND vok_makedb ${map_types} ${scripts_types_db}
      DEPENDS vok_makedb ${scripts_types_db}
      COMMENT "Building the class ids of the maps for ${target}")
  endif()
  foreach(source ${map_files})
    get_filename_component(name ${source} NAME_WE)
    set(out ${ARG_OUTPUT}/maps/${name}.map)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}/maps
      COMMAND vok_makemap ${out} ${source} ${map_types}
      DEPENDS vok_makemap ${source} ${map_types}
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
  if(kept_targets)
    add_dependencies(${target} ${kept_targets})
  endif()
endfunction()
