add_executable(platform_tests ${CMAKE_CURRENT_LIST_DIR}/platform_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/profile_file_tests.cpp)
target_link_libraries(platform_tests PRIVATE velora_platform GTest::gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 30)
