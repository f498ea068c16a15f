# cmake -DWINE=wine64 -DPREFIX=folder -P MakeWinePrefix.cmake, with WINEPREFIX set to the same
# folder: a fresh Wine prefix for one test run. Made once, before the tests that use it, because
# Wine programs started in parallel on a missing prefix race to create it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
  message(FATAL_ERROR "wineboot could not make the prefix ${PREFIX}: ${errors}")
endif()
