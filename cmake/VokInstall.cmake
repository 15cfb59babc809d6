# cmake --install: the server in a folder of its own (the prefix, /opt/vok
# unless another is given), laid out as it runs there as a service: the
# program with its settings, logs and game folders beside it.
#
#   <prefix>/vok_server                        the server
#   <prefix>/vok_server.ini                    its settings (the example, when none is there yet)
#   <prefix>/vok_server.ini.example
#   <prefix>/games/demo/                       the demo game (its player.db only when missing)
#   <prefix>/tools/vok_makedb, vok_makemap     the tools that build a game folder
#   <prefix>/tools/vok_client                  the command-line client
#   <prefix>/lib/systemd/system/vok-server.service
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vok CACHE PATH "Where cmake --install puts the server" FORCE)
endif()

install(TARGETS vok_server DESTINATION .)
install(TARGETS vok_makedb vok_makemap vok_client DESTINATION tools)
install(FILES ${PROJECT_SOURCE_DIR}/src/server/vok_server.ini.example DESTINATION .)
# What the server writes into a game folder stays out of the copy.
install(DIRECTORY ${VOK_DEMO_GAME_DIR}/ DESTINATION games/demo
  PATTERN "player.db*" EXCLUDE
  PATTERN "types.db-*" EXCLUDE
  PATTERN "vok_server.lock" EXCLUDE
  PATTERN "server.ini" EXCLUDE)

set(VOK_INSTALL_MAKEDB $<TARGET_FILE:vok_makedb>)
set(VOK_INSTALL_PLAYERS_SQL ${PROJECT_SOURCE_DIR}/games/demo/db/player.db.sql)
set(VOK_INSTALL_EXAMPLE ${PROJECT_SOURCE_DIR}/src/server/vok_server.ini.example)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vok-install-settings.cmake CONTENT
  "set(VOK_INSTALL_MAKEDB [[${VOK_INSTALL_MAKEDB}]])\nset(VOK_INSTALL_PLAYERS_SQL [[${VOK_INSTALL_PLAYERS_SQL}]])\nset(VOK_INSTALL_EXAMPLE [[${VOK_INSTALL_EXAMPLE}]])\n")
install(CODE "include([[${CMAKE_BINARY_DIR}/vok-install-settings.cmake]])")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VokInstallRun.cmake)
