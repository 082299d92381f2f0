add_executable(shadow_tests ${CMAKE_CURRENT_LIST_DIR}/shadow_tests.cpp)
target_link_libraries(shadow_tests PRIVATE ostrig_shadow GTest::gtest_main)
gtest_discover_tests(shadow_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 60)
