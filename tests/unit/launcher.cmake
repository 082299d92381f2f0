add_executable(launcher_unit_tests ${CMAKE_CURRENT_LIST_DIR}/launcher_unit_tests.cpp)
target_include_directories(launcher_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(launcher_unit_tests PRIVATE velora_launcher_core GTest::gtest_main PkgConfig::GIO)
# A small program carrying a version note, to stand in for the packaged browser.
target_compile_definitions(launcher_unit_tests PRIVATE NOTE_PROGRAM="$<TARGET_FILE:ostrig_test_marker>")
add_dependencies(launcher_unit_tests ostrig_test_marker)
gtest_discover_tests(launcher_unit_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)
