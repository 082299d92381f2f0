# The version text of a file, free of the toolkit: the release tool needs it
# and nothing else of the updater. It exports the updater's folder to ostrig_core.
add_library(ostrig_version_text STATIC ${CMAKE_CURRENT_LIST_DIR}/FileVersionText.cpp)
velora_export_folder(ostrig_version_text updater)
target_link_libraries(ostrig_version_text PUBLIC velora_platform_files)

# The updater: its modules as a library (shared with the tests), and the program.
add_library(ostrig_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UpdateManifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainFormUnit.cpp
)
velora_add_resources(ostrig_core ${CMAKE_CURRENT_LIST_DIR} Ostrig.gresource.xml)
target_link_libraries(ostrig_core PUBLIC ostrig_version_text)
target_link_libraries(ostrig_core PUBLIC velora_platform ostrig_shadow PkgConfig::GTKMM PkgConfig::SOUP)

add_executable(Ostrig ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Ostrig PRIVATE ostrig_core)
velora_add_version_note(Ostrig)
