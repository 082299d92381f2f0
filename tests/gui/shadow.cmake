add_executable(shadow_gui_tests ${CMAKE_CURRENT_LIST_DIR}/shadow_gui_tests.cpp)
find_package(X11 REQUIRED)
# X11 directly only to minimise a window the way a window manager does.
target_link_libraries(shadow_gui_tests PRIVATE ostrig_shadow GTest::gtest X11::X11)
# Listing the tests needs no display; running them needs Xvfb (scripts/run-tests.sh).
velora_own_display(shadow_gui_tests)
gtest_discover_tests(shadow_gui_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS gui TIMEOUT 60)
