add_test(NAME e2e.Kelvane COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kelvane_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.Kelvane PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
add_test(NAME e2e.KelvaneDownload COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/download_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.KelvaneDownload PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE)
add_test(NAME e2e.KelvaneLocks COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kelvane_locks_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.KelvaneLocks PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE)
add_test(NAME e2e.KelvaneSingle COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kelvane_single_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.KelvaneSingle PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
# The updater above the running browser, without and with a window manager, and the browser told at the end.
add_test(NAME e2e.UpdaterAndBrowser COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/updater_browser_e2e.sh ${CMAKE_BINARY_DIR})
add_test(NAME e2e.UpdaterAndBrowserOpenbox
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/updater_browser_e2e.sh ${CMAKE_BINARY_DIR} openbox)
set_tests_properties(e2e.UpdaterAndBrowser e2e.UpdaterAndBrowserOpenbox PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE)


# Kelvane's writes killed at random moments, through a writer of its own routines.
add_executable(kill_writer ${CMAKE_CURRENT_LIST_DIR}/kill_writer.cpp)
target_link_libraries(kill_writer PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform)
set_target_properties(kill_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# A download through Kelvane's window, killed at random moments.
add_executable(kill_download ${CMAKE_CURRENT_LIST_DIR}/kill_download.cpp ${PROJECT_SOURCE_DIR}/tests/support/DownloadServer.cpp)
target_include_directories(kill_download PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(kill_download PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::SOUP)
set_target_properties(kill_download PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_executable(browser_kill_tests ${CMAKE_CURRENT_LIST_DIR}/browser_kill_tests.cpp)
target_include_directories(browser_kill_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${PROJECT_SOURCE_DIR})
target_link_libraries(browser_kill_tests PRIVATE velora_platform GTest::gtest_main PkgConfig::GIO)
target_compile_definitions(browser_kill_tests PRIVATE KILL_WRITER_PROGRAM="$<TARGET_FILE:kill_writer>"
  KILL_DOWNLOAD_PROGRAM="$<TARGET_FILE:kill_download>")
add_dependencies(browser_kill_tests kill_writer kill_download)
velora_own_display(browser_kill_tests)
# The download's kill loop is the longest test of all: a cost makes ctest start
# it first (with no timings of an earlier run, it would start in the middle
# and end last), so that it runs beside the short tests instead of after them.
# One label only: gtest_discover_tests splits a list among its properties and
# shifts every property after it, which left these tests with none of them.
gtest_discover_tests(browser_kill_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS e2e TIMEOUT 1200 COST 1000)
