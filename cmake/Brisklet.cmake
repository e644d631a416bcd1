# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt,
# so areas can be added without editing a shared list. BRISKLET_AREAS (a list of folder names)
# limits a developer's build to some areas; empty means all.
set(BRISKLET_AREAS "" CACHE STRING "Only these subfolder names (empty: all)")
function(brisklet_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      if(BRISKLET_AREAS AND NOT child IN_LIST BRISKLET_AREAS)
        continue()
      endif()
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# brisklet_test(NAME name SOURCES ... LIBS ...): one GoogleTest binary registered with CTest.
function(brisklet_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Test sources compile at -O1: the code under test lives in the optimised libraries.
  target_compile_options(${T_NAME} PRIVATE -O1)
  target_compile_definitions(${T_NAME} PRIVATE
    BRISKLET_SHARED_TESTDATA="${BRISKLET_SHARED_TESTDATA}"
    BRISKLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The listing runs when ctest starts, beside everything else on the machine: its limit (5 s by
  # default) only catches a binary that hangs.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# brisklet_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir...): a libFuzzer target and a short CTest run on its seeds.
function(brisklet_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(dirs "")
  foreach(d ${F_CORPUS})
    if(EXISTS ${d})
      list(APPEND dirs ${d})
    endif()
  endforeach()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      $<TARGET_FILE:${F_NAME}> -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 ${work} ${dirs})
  file(MAKE_DIRECTORY ${work})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 300)
endfunction()
