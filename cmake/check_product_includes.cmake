# Checks what the compiler read for the program and its DATA (the target
# game_and_data): no header of the tests' (platform/test/, test_*.h,
# *_test*.h), and every seam header (*_seams.h), so that each seam is
# defined against the one declaration the tests use. The headers are those
# ninja recorded from the compiler, so a header reached through another one
# counts, and one behind a false #if does not. Run by CTest after the build
# with BUILD_DIR, SOURCE_DIR and MAKE_PROGRAM set.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ninja_tool.cmake)

ninja_tool(inputs inputs game_and_data)
set(objects ${inputs})
list(FILTER objects INCLUDE REGEX "\\.o$")
if(NOT "game/CMakeFiles/linepuzzle.dir/main.cpp.o" IN_LIST objects)
  message(FATAL_ERROR "game_and_data has no object of the program's main")
endif()

ninja_tool(deps deps ${objects})
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
set(object "")
set(checked 0)
set(read "")
set(offences "")
foreach(line IN LISTS deps)
  if(line MATCHES "^([^ ].*): #deps [0-9]+, deps mtime [0-9]+ \\(([A-Z]+)\\)$")
    set(object ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_2 STREQUAL "VALID")
      message(FATAL_ERROR "the headers ${object} was built from are ${CMAKE_MATCH_2}: build first")
    endif()
    math(EXPR checked "${checked} + 1")
  elseif(line MATCHES "^([^ ].*): deps not found$")
    message(FATAL_ERROR "no headers are recorded for ${CMAKE_MATCH_1}: build first")
  elseif(line MATCHES "^    ${source_pattern}/(.*)$")
    set(file ${CMAKE_MATCH_1})
    if(file MATCHES "_seams\\.h$")
      list(APPEND read ${file})
    endif()
    if(file MATCHES "^platform/test/|(^|/)test_[^/]*$|_test[._][^/]*$")
      list(APPEND offences "${object} reads ${file}")
    endif()
  endif()
endforeach()
list(LENGTH objects count)
if(NOT checked EQUAL count)
  message(FATAL_ERROR "headers were read back for ${checked} of ${count} objects")
endif()
if(offences)
  list(REMOVE_DUPLICATES offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "the program is built with the tests' headers:\n  ${text}\n"
                      "a seam the tests need is declared in a *_seams.h beside the code that defines it")
endif()

set(folders platform base vorel img engine sound game assets)
list(TRANSFORM folders APPEND "/*_seams.h")
list(TRANSFORM folders PREPEND "${SOURCE_DIR}/")
file(GLOB_RECURSE seams RELATIVE ${SOURCE_DIR} ${folders})
if(NOT seams)
  message(FATAL_ERROR "no seam header (*_seams.h) was found below ${SOURCE_DIR}")
endif()
foreach(seam IN LISTS seams)
  if(NOT seam IN_LIST read)
    message(FATAL_ERROR "${seam} is read by none of the program's sources: the seams it declares are not "
                        "checked against their definitions")
  endif()
endforeach()
list(LENGTH seams seam_count)
message(STATUS "${checked} objects read no header of the tests' and all ${seam_count} seam headers")
