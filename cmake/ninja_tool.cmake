# ninja_tool(<out> <tool> <arguments>...): the lines `ninja -t <tool>` prints
# for the build in BUILD_DIR (MAKE_PROGRAM is ninja), as a list; a tool that
# fails ends the script with what it said. For the checks CTest runs on the
# build (check_*.cmake).
function(ninja_tool out)
  execute_process(COMMAND ${MAKE_PROGRAM} -C ${BUILD_DIR} -t ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ninja -t ${ARGN}: ${text}${errors}")
  endif()
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
