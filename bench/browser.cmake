# The peer of the start-up benchmark: one bare WebKitGTK view on a page.
add_executable(bare-view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
target_link_libraries(bare-view PRIVATE PkgConfig::WEBKIT PkgConfig::GTKMM)

# The teacher-lock stall benchmark: Kelvane's window against the blocking design.
#   xvfb-run -a build/bin/lock-stall build/bin/demo-service 5
add_executable(lock-stall ${CMAKE_CURRENT_LIST_DIR}/lock_stall.cpp)
target_link_libraries(lock-stall PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::SOUP)

# The local file scheme against the engine's file:// loading.
add_executable(filescheme-bench ${CMAKE_CURRENT_LIST_DIR}/filescheme_bench.cpp)
target_link_libraries(filescheme-bench PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::WEBKIT)
