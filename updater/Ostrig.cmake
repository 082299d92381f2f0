# The release rules free of the toolkit (a file's version text, the manifest,
# the signed release index): the release tool needs them and nothing else of
# the updater. It exports the updater's folder to the libraries above it.
add_library(ostrig_release_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FileVersionText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateManifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReleaseIndex.cpp
)
velora_export_folder(ostrig_release_rules updater)
target_link_libraries(ostrig_release_rules PUBLIC velora_platform_core PRIVATE OpenSSL::Crypto)

# The update session (the check, the index rules, the download loop) free of
# the toolkit: GLib, GIO, libsoup and OpenSSL, tested without a display.
pkg_check_modules(GLIBMM REQUIRED IMPORTED_TARGET glibmm-2.4)
add_library(ostrig_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UpdateSession.cpp
)
target_link_libraries(ostrig_session PUBLIC ostrig_release_rules velora_platform_core PkgConfig::GLIBMM PkgConfig::SOUP PRIVATE OpenSSL::Crypto)

# The updater: its window as a library (shared with the tests), and the program.
add_library(ostrig_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mainFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BrowserNotice.cpp
)
velora_add_resources(ostrig_core ${CMAKE_CURRENT_LIST_DIR} Ostrig.gresource.xml)
target_link_libraries(ostrig_core PUBLIC ostrig_session velora_platform ostrig_shadow PkgConfig::GTKMM PkgConfig::SOUP PRIVATE OpenSSL::Crypto)

add_executable(Ostrig ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Ostrig PRIVATE ostrig_core)
velora_add_version_note(Ostrig)
