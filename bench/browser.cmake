# The peer of the start-up benchmark: one bare WebKitGTK view on a page.
add_executable(bare-view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
target_link_libraries(bare-view PRIVATE PkgConfig::WEBKIT PkgConfig::GTKMM)
