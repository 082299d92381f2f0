# The update-throughput benchmark needs only the built programs:
#   cmake --build build --target bench_update_throughput   (or: bash bench/update-throughput.sh)
add_custom_target(bench_update_throughput
  COMMAND ${CMAKE_COMMAND} -E env BENCH_BIN=$<TARGET_FILE_DIR:Ostrig> bash ${CMAKE_CURRENT_LIST_DIR}/update-throughput.sh
  DEPENDS Ostrig demo-service
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL)
