add_executable(ostrig_test_marker ${CMAKE_CURRENT_LIST_DIR}/updater_marker_program.cpp)
velora_add_version_note(ostrig_test_marker)
set_target_properties(ostrig_test_marker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# An end-to-end test program of the updater: the built programs it runs are
# handed to it as paths, and built before it.
function(velora_updater_e2e_test name timeout)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../support ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest_main PkgConfig::GIO)
  target_compile_definitions(${name} PRIVATE
    OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>"
    DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>"
    MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>"
    BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  add_dependencies(${name} Kelvane Ostrig demo-service ostrig_test_marker velora-release)
  velora_own_display(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT ${timeout} ${ARGN})
endfunction()

velora_updater_e2e_test(updater_e2e_tests 120)
# The hardening tests' table of signed indexes runs Ostrig eleven times: about
# two minutes under the sanitizers on a loaded machine.
velora_updater_e2e_test(updater_hardening_tests 360)
velora_updater_e2e_test(release_e2e_tests 180 RUN_SERIAL TRUE)

# Ostrig killed at random moments of an update.
add_executable(updater_kill_tests ${CMAKE_CURRENT_LIST_DIR}/updater_kill_tests.cpp)
target_include_directories(updater_kill_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${PROJECT_SOURCE_DIR})
target_link_libraries(updater_kill_tests PRIVATE GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(updater_kill_tests PRIVATE
  OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>"
  DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>"
  MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(updater_kill_tests Ostrig demo-service ostrig_test_marker)
velora_own_display(updater_kill_tests)
# The time-out holds a run under the sanitizers, slower by a factor of two to
# four; the loop starts early, like the browser's, so that it runs beside the
# short tests instead of after them.
gtest_discover_tests(updater_kill_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT 1200 COST 900)
