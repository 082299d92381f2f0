add_executable(browser_gui_tests
  ${CMAKE_CURRENT_LIST_DIR}/BrowserFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_gui_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_shell_gui_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/browser_keys_gui_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_gui_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filescheme_gui_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paced_body_gui_tests.cpp)
target_link_libraries(browser_gui_tests PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform
  PkgConfig::SOUP GTest::gtest)
target_include_directories(browser_gui_tests PRIVATE ${PROJECT_SOURCE_DIR})
# Each test starts its own window and engine processes on an X server of its
# own; two such tests at a time (PROCESSORS 2 of the run's slots) keep the
# engine's start-up from starving the others on a machine of two cores.
velora_own_display(browser_gui_tests)
gtest_discover_tests(browser_gui_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120 PROCESSORS 2)

add_executable(download_gui_tests
  ${CMAKE_CURRENT_LIST_DIR}/BrowserFixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/DownloadServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_gui_tests.cpp)
target_link_libraries(download_gui_tests PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform
  PkgConfig::SOUP GTest::gtest)
target_include_directories(download_gui_tests PRIVATE ${PROJECT_SOURCE_DIR})
velora_own_display(download_gui_tests)
gtest_discover_tests(download_gui_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS gui TIMEOUT 120 PROCESSORS 2)
