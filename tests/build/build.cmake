# Facts of the build itself.
add_test(NAME build.VersionNoteFollowsTheProjectVersion
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/version_note_test.cmake)
set_tests_properties(build.VersionNoteFollowsTheProjectVersion PROPERTIES LABELS unit TIMEOUT 300)

# The platform layer exports only its own folder: a source that links it and
# includes a browser header fails to compile. The probe is built only by this test.
add_library(layering_probe STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/layering_probe.cpp)
target_link_libraries(layering_probe PRIVATE velora_platform)
add_test(NAME build.PlatformCannotIncludeBrowserHeaders
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layering_probe)
set_tests_properties(build.PlatformCannotIncludeBrowserHeaders PROPERTIES LABELS unit TIMEOUT 300
  PASS_REGULAR_EXPRESSION "browser/UnitMain.h: No such file or directory")
