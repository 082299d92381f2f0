# velora_export_folder(TARGET FOLDER)
# Makes FOLDER (relative to the source root, e.g. "platform" or "browser/engine")
# the only folder TARGET exports to its users. The build tree holds one include
# folder per library with a single link to FOLDER, so `#include "FOLDER/X.h"`
# works for the library and those that link it, and nothing else of the source
# tree is reachable: a lower layer cannot include a higher layer's headers.
function(velora_export_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # A link left by an earlier layout (to a parent of FOLDER) is removed first,
  # so that nothing is created through it inside the source tree.
  set(path ${root})
  string(REPLACE "/" ";" parts ${folder})
  foreach(part IN LISTS parts)
    set(path ${path}/${part})
    if(IS_SYMLINK ${path} AND NOT path STREQUAL "${root}/${folder}")
      file(REMOVE ${path})
    endif()
  endforeach()
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# velora_link_headers_only(TARGET LIBRARY)
# TARGET includes LIBRARY's exported folder and links LIBRARY, without taking
# on what LIBRARY itself uses (its toolkit, say): a display-free library can use
# the display-free headers of a lower layer and still not reach GTK.
function(velora_link_headers_only target library)
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/include/${library})
  target_link_libraries(${target} PUBLIC $<LINK_ONLY:${library}>)
endfunction()
