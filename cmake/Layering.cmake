# velora_export_folder(TARGET FOLDER)
# Makes FOLDER (relative to the source root, e.g. "platform" or "browser/engine")
# the only folder TARGET exports to its users. The build tree holds one include
# folder per library with a single link to FOLDER, so `#include "FOLDER/X.h"`
# works for the library and those that link it, and nothing else of the source
# tree is reachable: a lower layer cannot include a higher layer's headers.
function(velora_export_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
