# Adds every immediate sub-folder of DIR that holds a CMakeLists.txt, in name order.
# Targets may link to targets defined in folders added later.
function(sw_add_areas dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt
       AND NOT child MATCHES "^(build|tests|bench)")
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Adds an area's tests/ and bench/ folders when present.
function(sw_add_checks dir)
  if(SW_TESTS AND EXISTS ${dir}/tests/CMakeLists.txt)
    add_subdirectory(${dir}/tests)
  endif()
  if(SW_BENCHMARKS AND EXISTS ${dir}/bench/CMakeLists.txt)
    add_subdirectory(${dir}/bench)
  endif()
endfunction()

# sw_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest binary in build*/tests, each test case registered with CTest.
function(sw_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${T_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# sw_benchmark(NAME name SOURCES a.cpp LIBS lib1)
# One Google Benchmark binary in build*/bench.
function(sw_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
