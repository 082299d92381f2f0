# The update-throughput benchmark needs only the built programs:
#   cmake --build build --target bench_update_throughput   (or: bash bench/update-throughput.sh)
add_custom_target(bench_update_throughput
  COMMAND ${CMAKE_COMMAND} -E env BENCH_BIN=$<TARGET_FILE_DIR:Ostrig> bash ${CMAKE_CURRENT_LIST_DIR}/update-throughput.sh
  DEPENDS Ostrig demo-service velora-release update-stall
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL)

# Ostrig's window and session in one process with a timer that measures main-loop stalls.
add_executable(update-stall ${CMAKE_CURRENT_LIST_DIR}/update_stall.cpp)
target_link_libraries(update-stall PRIVATE ostrig_core)

# The signature check of a large image: from the stream as it arrives, against reading the file again.
#   cmake --build build --target bench_image_digest
add_executable(image-digest-bench ${CMAKE_CURRENT_LIST_DIR}/image_digest_bench.cpp)
target_link_libraries(image-digest-bench PRIVATE ostrig_release_rules velora_platform_core)
add_custom_target(bench_image_digest
  COMMAND image-digest-bench $<TARGET_FILE_DIR:Ostrig>/velora-demo-ca
  DEPENDS image-digest-bench
  USES_TERMINAL)
