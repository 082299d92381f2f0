add_test(NAME e2e.Kelvane COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kelvane_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.Kelvane PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
add_test(NAME e2e.KelvaneLocks COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kelvane_locks_e2e.sh ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e.KelvaneLocks PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE)
