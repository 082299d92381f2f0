add_executable(updater_unit_tests ${CMAKE_CURRENT_LIST_DIR}/updater_unit_tests.cpp)
target_include_directories(updater_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(updater_unit_tests PRIVATE ostrig_core GTest::gtest_main)
target_compile_definitions(updater_unit_tests PRIVATE OSTRIG_PROGRAM="$<TARGET_FILE:Ostrig>")
add_dependencies(updater_unit_tests Ostrig)
gtest_discover_tests(updater_unit_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)

# The update session without a display, against a scripted server.
add_executable(update_session_tests ${CMAKE_CURRENT_LIST_DIR}/update_session_tests.cpp)
target_include_directories(update_session_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(update_session_tests PRIVATE ostrig_session GTest::gtest_main)
gtest_discover_tests(update_session_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 120)

# The notice to the running browser, on a private session bus.
add_executable(browser_notice_tests ${CMAKE_CURRENT_LIST_DIR}/browser_notice_tests.cpp)
target_include_directories(browser_notice_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(browser_notice_tests PRIVATE ostrig_core GTest::gtest_main)
gtest_discover_tests(browser_notice_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 60)
