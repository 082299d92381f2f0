add_executable(ostrig_test_marker ${CMAKE_CURRENT_LIST_DIR}/updater_marker_program.cpp)
velora_add_version_note(ostrig_test_marker)
set_target_properties(ostrig_test_marker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_executable(updater_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/updater_e2e_tests.cpp)
target_include_directories(updater_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${PROJECT_SOURCE_DIR})
target_link_libraries(updater_e2e_tests PRIVATE GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(updater_e2e_tests PRIVATE
  OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>"
  DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>"
  MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(updater_e2e_tests Ostrig demo-service ostrig_test_marker)
gtest_discover_tests(updater_e2e_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT 120)

add_executable(updater_hardening_tests ${CMAKE_CURRENT_LIST_DIR}/updater_hardening_tests.cpp)
target_include_directories(updater_hardening_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(updater_hardening_tests PRIVATE GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(updater_hardening_tests PRIVATE
  OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>"
  MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(updater_hardening_tests Ostrig ostrig_test_marker)
gtest_discover_tests(updater_hardening_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT 120)

add_executable(release_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/release_e2e_tests.cpp)
target_include_directories(release_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(release_e2e_tests PRIVATE GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(release_e2e_tests PRIVATE
  BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
  DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>")
add_dependencies(release_e2e_tests Kelvane Ostrig demo-service velora-release)
gtest_discover_tests(release_e2e_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)

# Ostrig killed at random moments of an update.
add_executable(updater_kill_tests ${CMAKE_CURRENT_LIST_DIR}/updater_kill_tests.cpp)
target_include_directories(updater_kill_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${PROJECT_SOURCE_DIR})
target_link_libraries(updater_kill_tests PRIVATE GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(updater_kill_tests PRIVATE
  OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>"
  DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>"
  MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(updater_kill_tests Ostrig demo-service ostrig_test_marker)
gtest_discover_tests(updater_kill_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "e2e;kill" TIMEOUT 400)
