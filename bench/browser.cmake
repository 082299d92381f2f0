# The peer of the start-up benchmark: one bare WebKitGTK view on a page.
add_executable(bare-view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
target_link_libraries(bare-view PRIVATE PkgConfig::WEBKIT PkgConfig::GTKMM)

# The local file scheme against the engine's file:// loading.
add_executable(filescheme-bench ${CMAKE_CURRENT_LIST_DIR}/filescheme_bench.cpp)
target_link_libraries(filescheme-bench PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::WEBKIT)
