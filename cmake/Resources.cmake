# velora_add_resources(TARGET XML_DIR XML_FILE)
# Compiles a GResource description and its files into TARGET.
function(velora_add_resources target dir xml)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  execute_process(
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-dependencies --sourcedir=${dir} ${dir}/${xml}
    OUTPUT_VARIABLE deps OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" deps "${deps}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name ${target}
            --sourcedir=${dir} --target=${out} ${dir}/${xml}
    DEPENDS ${dir}/${xml} ${deps}
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "-w")
endfunction()
