# velora_add_version_note(TARGET)
# Writes the project version into TARGET as an ELF note of its own (name
# "Velora", type 1, four 16-bit parts as two 32-bit words: major<<16|minor,
# patch<<16|tweak), the counterpart of a fixed file-version resource.
# The note's source is rewritten at every configure whose version differs from
# the one it holds (and left alone otherwise, so nothing rebuilds for nothing):
# a version change in an existing build tree reaches every program.
function(velora_add_version_note target)
  set(src ${CMAKE_BINARY_DIR}/velora_version_note.S)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(${part} 0)
    else()
      set(${part} ${PROJECT_VERSION_${part}})
    endif()
    if(${part} GREATER 65535)
      message(FATAL_ERROR "Version part ${part} (${${part}}) does not fit the version note's 16 bits")
    endif()
  endforeach()
  math(EXPR ms "(${MAJOR} << 16) | ${MINOR}")
  math(EXPR ls "(${PATCH} << 16) | ${TWEAK}")
  file(CONFIGURE OUTPUT ${src} @ONLY CONTENT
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
  target_sources(${target} PRIVATE ${src})
endfunction()
