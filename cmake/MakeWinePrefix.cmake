# cmake -DWINE=wine64 -DWINESERVER=wineserver -DPREFIX=folder -P MakeWinePrefix.cmake, with
# WINEPREFIX set to the same folder: a fresh Wine prefix for one test run. Made once, before the
# tests that use it, because Wine programs started in parallel on a missing prefix race to create it.
# Its server stays up until the test updater_wine_stop: a program that starts just as an idle server
# shuts down loses its connection and ends with exit code 1.
if(EXISTS ${PREFIX})
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
endif()
file(REMOVE_RECURSE ${PREFIX})
file(MAKE_DIRECTORY ${PREFIX})
# The server outlives this script: it gets files, not pipes that would be waited for.
execute_process(COMMAND ${WINESERVER} -p RESULT_VARIABLE result
  OUTPUT_FILE /dev/null ERROR_FILE ${PREFIX}.server-errors)
if(NOT result EQUAL 0)
  file(READ ${PREFIX}.server-errors errors)
  message(FATAL_ERROR "wineserver could not start for ${PREFIX}: ${errors}")
endif()
# Wine's services started here live as long as the server, so they too get files. The
# registry reaches the disk only later, when the server saves it.
execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE result
  OUTPUT_FILE /dev/null ERROR_FILE ${PREFIX}.boot-errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${PREFIX}/drive_c/windows/system32/kernel32.dll)
  file(READ ${PREFIX}.boot-errors errors)
  message(FATAL_ERROR "wineboot could not make the prefix ${PREFIX}: ${errors}")
endif()
