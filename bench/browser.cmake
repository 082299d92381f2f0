# The peer of the start-up benchmark: one bare WebKitGTK view on a page.
add_executable(bare-view ${CMAKE_CURRENT_LIST_DIR}/bare_view.cpp)
target_link_libraries(bare-view PRIVATE PkgConfig::WEBKIT PkgConfig::GTKMM)

# The download benchmark: Kelvane's window and engine saving one file, against curl.
#   cmake --build build --target bench_download_throughput   (or: bash bench/download-throughput.sh)
add_executable(download-bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download-bench PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform)
target_include_directories(download-bench PRIVATE ${PROJECT_SOURCE_DIR})
# The engine's own ceiling: a bare WebKitGTK context downloading the same URL.
add_executable(bare-download ${CMAKE_CURRENT_LIST_DIR}/bare_download.cpp)
target_link_libraries(bare-download PRIVATE PkgConfig::WEBKIT PkgConfig::GTKMM)
target_include_directories(bare-download PRIVATE ${PROJECT_SOURCE_DIR})
add_custom_target(bench_download_throughput
  COMMAND ${CMAKE_COMMAND} -E env BENCH_BIN=$<TARGET_FILE_DIR:Kelvane> bash ${CMAKE_CURRENT_LIST_DIR}/download-throughput.sh
  DEPENDS download-bench bare-download demo-service
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL)

# The teacher-lock stall benchmark: Kelvane's window against the blocking design.
#   xvfb-run -a build/bin/lock-stall build/bin/demo-service 5
add_executable(lock-stall ${CMAKE_CURRENT_LIST_DIR}/lock_stall.cpp)
target_link_libraries(lock-stall PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::SOUP)
target_include_directories(lock-stall PRIVATE ${PROJECT_SOURCE_DIR})
# The local file scheme against the engine's file:// loading.
add_executable(filescheme-bench ${CMAKE_CURRENT_LIST_DIR}/filescheme_bench.cpp)
target_link_libraries(filescheme-bench PRIVATE
  -Wl,--whole-archive kelvane_core -Wl,--no-whole-archive kelvane_model kelvane_engine velora_platform PkgConfig::WEBKIT)
target_include_directories(filescheme-bench PRIVATE ${PROJECT_SOURCE_DIR})
