# Builds a small program with the version note in a temporary build tree, then
# changes the project version and builds the same tree again: the program must
# carry the new version. Run as: cmake -DSOURCE_DIR=<repo> -P version_note_test.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
if(DEFINED ENV{TMPDIR})
  set(tmp $ENV{TMPDIR})
else()
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work ${tmp}/velora-version-note-${tag})
file(MAKE_DIRECTORY ${work}/src)
file(WRITE ${work}/src/main.c "int main(void) { return 0; }\n")

function(write_project version)
  file(WRITE ${work}/src/CMakeLists.txt
"cmake_minimum_required(VERSION 3.25)
project(NoteProbe VERSION ${version} LANGUAGES C ASM)
include(${SOURCE_DIR}/cmake/VersionNote.cmake)
add_executable(probe main.c)
velora_add_version_note(probe)
")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}")
  endif()
endfunction()

# The note's eight bytes as readelf prints them (little-endian words).
function(expect_note version_bytes)
  execute_process(COMMAND readelf -n ${work}/build/probe OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
  string(REGEX MATCH "Velora[^\n]*\n[^\n]*description data: ([0-9a-f ]+)" found "${notes}")
  string(STRIP "${CMAKE_MATCH_1}" bytes)
  if(NOT rc EQUAL 0 OR NOT bytes STREQUAL version_bytes)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "expected note bytes '${version_bytes}', found '${bytes}' in:\n${notes}")
  endif()
endfunction()

write_project(1.2.3.4)
run(${CMAKE_COMMAND} -S ${work}/src -B ${work}/build)
run(${CMAKE_COMMAND} --build ${work}/build)
expect_note("02 00 01 00 04 00 03 00")

# A new version in the same build tree: the build alone (which re-runs the
# configure step because the project file changed) must carry it.
write_project(1.2.3.5)
run(${CMAKE_COMMAND} --build ${work}/build)
expect_note("02 00 01 00 05 00 03 00")

file(REMOVE_RECURSE ${work})
message(STATUS "version note follows the project version")
