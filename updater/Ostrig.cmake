# The updater: its modules as a library (shared with the tests), and the program.
add_library(ostrig_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UpdateManifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileVersionText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainFormUnit.cpp
)
velora_add_resources(ostrig_core ${CMAKE_CURRENT_LIST_DIR} Ostrig.gresource.xml)
velora_export_folder(ostrig_core updater)
target_link_libraries(ostrig_core PUBLIC velora_platform ostrig_shadow PkgConfig::GTKMM PkgConfig::SOUP PRIVATE OpenSSL::Crypto)

add_executable(Ostrig ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Ostrig PRIVATE ostrig_core)
velora_add_version_note(Ostrig)
