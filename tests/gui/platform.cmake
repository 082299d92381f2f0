# A top-level window with and without a window manager on the X server.
add_executable(window_manager_gui_tests ${CMAKE_CURRENT_LIST_DIR}/window_manager_gui_tests.cpp)
find_package(X11 REQUIRED)
# X11 directly to see the requests the window sends and the X focus.
target_link_libraries(window_manager_gui_tests PRIVATE velora_platform GTest::gtest X11::X11)
velora_own_display(window_manager_gui_tests)
gtest_discover_tests(window_manager_gui_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS gui TIMEOUT 60)
