add_library(ostrig_shadow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ShadowFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ufrmShadowFrame.cpp)
velora_export_folder(ostrig_shadow updater)
target_link_libraries(ostrig_shadow PUBLIC velora_platform PkgConfig::GTKMM)
