# The install steps that depend on what is there already: nothing an operator
# made or a server wrote is replaced. Run by cmake --install after the files
# of VokInstall.cmake are in place.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# The settings file, when there is none yet: the example serves the demo.
if(NOT EXISTS "${prefix}/vok_server.ini")
  message(STATUS "Installing: ${prefix}/vok_server.ini")
  file(COPY_FILE "${VOK_INSTALL_EXAMPLE}" "${prefix}/vok_server.ini")
endif()

# The demo's player.db, empty, only when there is none: a reinstall keeps its players.
if(NOT EXISTS "${prefix}/games/demo/player.db")
  message(STATUS "Installing: ${prefix}/games/demo/player.db")
  execute_process(COMMAND "${VOK_INSTALL_MAKEDB}" "${prefix}/games/demo/player.db" "${VOK_INSTALL_PLAYERS_SQL}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "vok_makedb could not build ${prefix}/games/demo/player.db")
  endif()
endif()

# The systemd unit, as the installed server's -install writes it: its path
# with -service, its folder as working folder, the folder's owner as user.
set(units "${prefix}/lib/systemd/system")
set(unit "${units}/vok-server.service")
file(MAKE_DIRECTORY "${units}")
file(REMOVE "${unit}")
string(RANDOM LENGTH 12 suffix)
set(scratch "${units}/.vok-install-${suffix}")
file(MAKE_DIRECTORY "${scratch}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "VOK_SERVICE_UNIT_DIR=${units}" "${prefix}/vok_server" -install
  WORKING_DIRECTORY "${scratch}" OUTPUT_QUIET ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${scratch}")
if(NOT EXISTS "${unit}")
  message(FATAL_ERROR "The service unit could not be written: ${errors}")
endif()
message(STATUS "Installing: ${unit}")
