add_executable(browser_unit_tests ${CMAKE_CURRENT_LIST_DIR}/browser_unit_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/lock_rules_tests.cpp)
target_link_libraries(browser_unit_tests PRIVATE kelvane_model GTest::gtest_main)
gtest_discover_tests(browser_unit_tests DISCOVERY_TIMEOUT 30)

# The error page's escaping needs the page module, which needs no display for it.
add_executable(browser_page_unit_tests ${CMAKE_CURRENT_LIST_DIR}/browser_page_unit_tests.cpp)
target_link_libraries(browser_page_unit_tests PRIVATE kelvane_core GTest::gtest_main)
gtest_discover_tests(browser_page_unit_tests DISCOVERY_TIMEOUT 30)

add_executable(download_unit_tests ${CMAKE_CURRENT_LIST_DIR}/download_unit_tests.cpp)
target_link_libraries(download_unit_tests PRIVATE kelvane_model GTest::gtest_main)
target_include_directories(download_unit_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(download_unit_tests DISCOVERY_TIMEOUT 30)

# The local file scheme's rules and handler; the listing template is a resource of kelvane_core.
add_executable(filescheme_unit_tests ${CMAKE_CURRENT_LIST_DIR}/filescheme_unit_tests.cpp)
target_link_libraries(filescheme_unit_tests PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform GTest::gtest_main)
gtest_discover_tests(filescheme_unit_tests DISCOVERY_TIMEOUT 30)
