# Runs SUITE as a person would from a shell (no XDG folders set, HOME the
# person's) and checks that the person's settings and site file are left
# byte for byte as they were. WORK: a scratch folder for the fake home.
file(REMOVE_RECURSE ${WORK})
set(config ${WORK}/home/.config/Veradune-Works/Marrowtide.conf)
set(sites ${WORK}/home/.local/share/Veradune-Works/Marrowtide/Locations.dat)
file(WRITE ${config} "[Settings]\nUnParkLocation=Observer's own site\n")
file(WRITE ${sites} "Observer's own site                                          W 120 0 0 N 45 0 0\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME --unset=XDG_STATE_HOME
          --unset=MARROWTIDE_PRIVATE_FOLDERS HOME=${WORK}/home ${SUITE}
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SUITE} failed when started by hand: ${result}")
endif()
file(READ ${config} configAfter)
file(READ ${sites} sitesAfter)
if(NOT configAfter STREQUAL "[Settings]\nUnParkLocation=Observer's own site\n")
  message(FATAL_ERROR "the suite changed the user's settings:\n${configAfter}")
endif()
if(NOT sitesAfter STREQUAL "Observer's own site                                          W 120 0 0 N 45 0 0\n")
  message(FATAL_ERROR "the suite changed the user's site file:\n${sitesAfter}")
endif()
