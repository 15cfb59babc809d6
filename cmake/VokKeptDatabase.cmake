# cmake -DDATABASE=file -DMAKEDB=vok_makedb -DSCRIPTS=a.sql|b.sql -DSTAMP=file -P VokKeptDatabase.cmake
#
# Makes DATABASE from SCRIPTS when it is missing. An existing one holds what
# the server wrote into it (accounts, players) and is kept as it is; when the
# SQL has changed since the last build looked (STAMP holds its hash), the build
# says so once instead of applying it.
string(REPLACE "|" ";" scripts "${SCRIPTS}")
set(sources "")
foreach(script ${scripts})
  file(SHA256 ${script} hash)
  string(APPEND sources "${hash}")
endforeach()
string(SHA256 sources "${sources}")

get_filename_component(name ${DATABASE} NAME)
if(NOT EXISTS ${DATABASE})
  message(STATUS "Building ${DATABASE}")
  get_filename_component(folder ${DATABASE} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${MAKEDB} ${DATABASE} ${scripts} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "vok_makedb could not build ${DATABASE}")
  endif()
  file(WRITE ${STAMP} "${sources}")
  return()
endif()

if(EXISTS ${STAMP})
  file(READ ${STAMP} seen)
  if(NOT seen STREQUAL sources)
    list(JOIN scripts ", " list)
    message("Kept ${DATABASE} and its players: ${list} changed since it was built, and the change is "
            "not applied to a ${name} that exists. Apply it to the kept file yourself (with sqlite3), or, "
            "to start again with no players, stop the server, delete ${DATABASE} and build again.")
  endif()
endif()
file(WRITE ${STAMP} "${sources}")
