# vr_library(<name> [DEPS <targets>...] [EXCLUDE <file names>...])
#
# One library per folder. Sources are every .cpp/.c below the folder except
# tests (*_test.cpp), test helpers (test_*.cpp / test_*.h) and the names in
# EXCLUDE. Tests beside the code become executables registered with CTest:
#   *_test.cpp       -> <name>_tests        label "unit"
#   *_e2e_test.cpp   -> <name>_e2e_tests    label "e2e"
#   *_slow_test.cpp  -> <name>_slow_tests   label "slow"
# Files named test_*.cpp are linked into every test executable of the folder
# (fixtures, reference models). A folder that provides test_main.cpp brings
# its own main(); the others get platform/test/test_runner.cpp's, which ends
# with status 77 when every test it ran was skipped.
#
# A test is registered with CTest as one process of its executable. CTest
# takes the status 77, and nothing else, for a skip (SKIP_RETURN_CODE), never
# GoogleTest's skip line in the output (cmake/gtest_add_tests.cmake.in): a
# test that failed after a child's skip line, or a skipped test whose leak
# check at exit failed, fails.
# A test suite named *Child (KernelShareChild.HoldsAFileOpen) holds the part
# a test runs in a child process, this program started again with a filter
# that names it: it runs only there, so it is not registered at all.
#
# The test support below (platform/test/, VR_TEST_SUPPORT_SOURCES) is linked
# into every test executable of every folder:
# - Each test process starts in a fresh folder of its own below its
#   executable's work folder VR_TEST_WORK_DIR
#   (platform/test/test_own_folder.cpp), so tests that run side by side
#   never share a file; the work folder itself holds what the build puts
#   there.
# - The player's private folders (locks) of every test process are made
#   below the executable's work folder too
#   (platform/test/test_private_roots.cpp), shared by its processes as a
#   player's programs share theirs, and removed by the last of them to end.
#   The program itself never links that file: its private folders are the
#   real ones, and it reads no variable of the tests.
# - Each test executable sets what its tests need of the environment (the
#   headless SDL drivers, Mesa's threads; platform/test/test_environment.cpp)
#   unless the developer set it, so that started by hand it checks as under
#   ctest.
set(VR_TEST_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/platform/test)
set(VR_TEST_SUPPORT_SOURCES ${VR_TEST_SUPPORT_DIR}/test_own_folder.cpp
    ${VR_TEST_SUPPORT_DIR}/test_private_roots.cpp ${VR_TEST_SUPPORT_DIR}/test_remove_tree.cpp
    ${VR_TEST_SUPPORT_DIR}/test_environment.cpp)
set(VR_TEST_MAIN_SOURCE ${VR_TEST_SUPPORT_DIR}/test_runner.cpp)
# The status platform/test/test_runner.cpp ends with when it only skipped.
set(VR_TEST_SKIP_STATUS 77)
# The script ctest runs to register a program's tests: CMake's own, less its
# skip expression (cmake/gtest_add_tests.cmake.in says why).
if(VR_BUILD_TESTS)
  set(VR_GTEST_ADD_TESTS_SCRIPT ${_GOOGLETEST_DISCOVER_TESTS_SCRIPT})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/gtest_add_tests.cmake.in ${CMAKE_BINARY_DIR}/gtest_add_tests.cmake @ONLY)
  set(_GOOGLETEST_DISCOVER_TESTS_SCRIPT ${CMAKE_BINARY_DIR}/gtest_add_tests.cmake)
endif()

# vr_own_private_folders(<target> <work folder>)
#
# A program that is no test but runs in the checks (a fuzz target, a
# benchmark) makes the player's private folders (share-mode locks of the
# files it opens) below <work folder> of the build tree, as the tests do,
# never in the real /tmp or /run/user: a program that ends abruptly (a fuzz
# target's worker is ended at its time, or on a finding) cannot remove its
# locks, and none of them may stay in a folder of the user's own.
# The programs of one work folder share one build of the files.
function(vr_own_private_folders target workdir)
  string(MD5 key "${workdir}")
  string(SUBSTRING ${key} 0 12 key)
  set(roots vr_private_roots_${key})
  if(NOT TARGET ${roots})
    add_library(${roots} OBJECT ${VR_TEST_SUPPORT_DIR}/test_private_roots.cpp
                                ${VR_TEST_SUPPORT_DIR}/test_remove_tree.cpp)
    target_compile_definitions(${roots} PRIVATE VR_TEST_WORK_DIR="${workdir}")
    file(MAKE_DIRECTORY ${workdir})
  endif()
  target_link_libraries(${target} PRIVATE ${roots} platform)
endfunction()

# The leak check's settings for the games the end-to-end tests start, which
# leave thread-local storage out of the scan (game/test_program.h): only
# what third-party code keeps there alone is let pass. The end-to-end test
# programs carry the same settings compiled in (CMakeLists.txt).
set(VR_LSAN_WITHOUT_TLS "use_tls=0:suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan_without_tls.supp")
function(vr_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources "")
  set(unit_tests "")
  set(e2e_tests "")
  set(slow_tests "")
  set(test_support "")
  set(has_test_main OFF)
  foreach(src IN LISTS all_sources)
    get_filename_component(fname ${src} NAME)
    # The support every test executable links (platform/test/) is not one
    # folder's own.
    if(fname IN_LIST ARG_EXCLUDE OR src IN_LIST VR_TEST_SUPPORT_SOURCES OR src STREQUAL VR_TEST_MAIN_SOURCE)
      continue()
    elseif(fname STREQUAL "test_main.cpp")
      list(APPEND test_support ${src})
      set(has_test_main ON)
    elseif(fname MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e_tests ${src})
    elseif(fname MATCHES "_slow_test\\.cpp$")
      list(APPEND slow_tests ${src})
    elseif(fname MATCHES "_test\\.cpp$")
      list(APPEND unit_tests ${src})
    elseif(fname MATCHES "^test_")
      list(APPEND test_support ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(NOT lib_sources)
    # A folder whose code has not landed yet still gives a linkable target.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name}: no sources yet\n")
    set(lib_sources ${stub})
  endif()
  add_library(${name} STATIC ${lib_sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE VR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

  if(VR_BUILD_TESTS)
    foreach(kind unit e2e slow)
      if(kind STREQUAL "unit")
        set(exe ${name}_tests)
        set(srcs ${unit_tests})
      else()
        set(exe ${name}_${kind}_tests)
        set(srcs ${${kind}_tests})
      endif()
      if(NOT srcs)
        continue()
      endif()
      add_executable(${exe} ${srcs} ${test_support} ${VR_TEST_SUPPORT_SOURCES})
      # test_private_roots.cpp puts its own private_folder in place of the
      # platform's, over the platform's private_folder_in.
      target_link_libraries(${exe} PRIVATE platform)
      target_link_libraries(${exe} PRIVATE ${name} GTest::gtest GTest::gmock)
      if(NOT has_test_main)
        target_sources(${exe} PRIVATE ${VR_TEST_MAIN_SOURCE})
      endif()
      set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${exe}.run)
      file(MAKE_DIRECTORY ${workdir})
      target_compile_definitions(${exe} PRIVATE
        VR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
        VR_TEST_WORK_DIR="${workdir}"
        VR_LSAN_WITHOUT_TLS="${VR_LSAN_WITHOUT_TLS}")
      gtest_discover_tests(${exe}
        WORKING_DIRECTORY ${workdir}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_FILTER "-*Child.*"
        PROPERTIES LABELS ${kind} TIMEOUT 600 SKIP_RETURN_CODE ${VR_TEST_SKIP_STATUS})
    endforeach()
  endif()
endfunction()
