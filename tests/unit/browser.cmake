add_executable(browser_unit_tests ${CMAKE_CURRENT_LIST_DIR}/browser_unit_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/lock_rules_tests.cpp)
target_link_libraries(browser_unit_tests PRIVATE kelvane_model GTest::gtest_main)
gtest_discover_tests(browser_unit_tests DISCOVERY_TIMEOUT 30)

# The error page's escaping needs the page module, which needs no display for it.
add_executable(browser_page_unit_tests ${CMAKE_CURRENT_LIST_DIR}/browser_page_unit_tests.cpp)
target_link_libraries(browser_page_unit_tests PRIVATE kelvane_core GTest::gtest_main)
gtest_discover_tests(browser_page_unit_tests DISCOVERY_TIMEOUT 30)
