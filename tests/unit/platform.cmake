add_executable(platform_tests ${CMAKE_CURRENT_LIST_DIR}/platform_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/profile_file_tests.cpp)
target_link_libraries(platform_tests PRIVATE velora_platform GTest::gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 30)

add_executable(http_client_tests ${CMAKE_CURRENT_LIST_DIR}/http_client_tests.cpp)
target_include_directories(http_client_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(http_client_tests PRIVATE velora_platform GTest::gtest_main)
gtest_discover_tests(http_client_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit TIMEOUT 120)
