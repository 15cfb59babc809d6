# vok_add_game(TARGET name SOURCE dir OUTPUT dir)
#
# Builds a game folder from text sources: every SOURCE/db/<file>.sql becomes
# the SQLite file OUTPUT/<file> (game.vok.sql -> game.vok) through vok_makedb,
# and everything under SOURCE/scripts is copied to OUTPUT/scripts. The custom
# target `name` is part of the default build.
function(vok_add_game target)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT" "" ${ARGN})
  file(GLOB sql_files CONFIGURE_DEPENDS ${ARG_SOURCE}/db/*.sql)
  file(GLOB_RECURSE script_files CONFIGURE_DEPENDS RELATIVE ${ARG_SOURCE} ${ARG_SOURCE}/scripts/*)
  set(outputs)
  foreach(sql ${sql_files})
    get_filename_component(name ${sql} NAME)
    string(REGEX REPLACE "\\.sql$" "" database ${name})
    set(out ${ARG_OUTPUT}/${database})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT}
      COMMAND vok_makedb ${out} ${sql}
      DEPENDS vok_makedb ${sql}
      COMMENT "Building ${database} for ${target}")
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
