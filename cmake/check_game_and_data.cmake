# Checks that scripts/run builds the game and its DATA and nothing else: a
# newcomer's first start should not wait for every test program, fuzz target
# and benchmark. Run by CTest with BUILD_DIR, SOURCE_DIR and MAKE_PROGRAM set.

file(READ ${SOURCE_DIR}/scripts/run run_script)
if(NOT run_script MATCHES "cmake --build --preset release[^\n]*--target game_and_data")
  message(FATAL_ERROR "scripts/run does not build the target game_and_data")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ninja_tool.cmake)

# The target stands for the program and the rule that writes DATA.
ninja_tool(direct query game_and_data)
foreach(wanted "game/linepuzzle" "assets/game_data")
  set(found ${direct})
  list(FILTER found INCLUDE REGEX "^ +${wanted}$")
  if(NOT found)
    message(FATAL_ERROR "game_and_data does not build ${wanted}")
  endif()
endforeach()

# Everything else it would build: no test program or test source, no fuzz
# target or seed corpus, no benchmark.
ninja_tool(inputs inputs game_and_data)
set(extra ${inputs})
list(FILTER extra INCLUDE REGEX "(_tests|_test\\.cpp|fuzz/|bench/|seeds\\.stamp)")
if(extra)
  list(LENGTH extra count)
  list(GET extra 0 first)
  message(FATAL_ERROR "game_and_data builds ${count} files beyond the game, such as ${first}")
endif()
