# velora_add_version_note(TARGET)
# Writes the project version into TARGET as an ELF note of its own (name
# "Velora", type 1, four 16-bit parts as two 32-bit words: major<<16|minor,
# patch<<16|tweak), the counterpart of a fixed file-version resource.
function(velora_add_version_note target)
  set(src ${CMAKE_BINARY_DIR}/velora_version_note.S)
  if(NOT EXISTS ${src})
    math(EXPR ms "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}")
    math(EXPR ls "(${PROJECT_VERSION_PATCH} << 16) | ${PROJECT_VERSION_TWEAK}")
    file(WRITE ${src}
"        .section .note.velora.version, \"a\", @note
        .balign 4
        .long 7
        .long 8
        .long 1
        .asciz \"Velora\"
        .balign 4
        .long ${ms}
        .long ${ls}
        .balign 4
        .section .note.GNU-stack, \"\", @progbits
")
  endif()
  target_sources(${target} PRIVATE ${src})
endfunction()
