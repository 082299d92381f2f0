add_library(ostrig_shadow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ShadowFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ufrmShadowFrame.cpp)
target_include_directories(ostrig_shadow PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrig_shadow PUBLIC velora_platform PkgConfig::GTKMM)
