add_executable(updater_gui_tests ${CMAKE_CURRENT_LIST_DIR}/updater_gui_tests.cpp)
target_include_directories(updater_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(updater_gui_tests PRIVATE ostrig_core GTest::gtest_main)
target_compile_definitions(updater_gui_tests PRIVATE
  DEMO_SERVICE_PROGRAM="$<TARGET_FILE:demo-service>"
  MARKER_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(updater_gui_tests demo-service ostrig_test_marker)
velora_own_display(updater_gui_tests)
gtest_discover_tests(updater_gui_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS gui TIMEOUT 60)
