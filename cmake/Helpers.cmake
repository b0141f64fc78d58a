# Adds every immediate sub-folder of DIR that holds a CMakeLists.txt, in name order.
# Targets may link to targets defined in folders added later.
function(sw_add_areas dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt
       AND NOT child MATCHES "^(build|tests$|bench$|fuzz$)")
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Adds an area's tests/, bench/ and fuzz/ folders when present.
function(sw_add_checks dir)
  if(SW_TESTS AND EXISTS ${dir}/tests/CMakeLists.txt)
    add_subdirectory(${dir}/tests)
  endif()
  if((SW_TESTS OR SW_FUZZ) AND EXISTS ${dir}/fuzz/CMakeLists.txt)
    add_subdirectory(${dir}/fuzz)
  endif()
  if(SW_BENCHMARKS AND EXISTS ${dir}/bench/CMakeLists.txt)
    add_subdirectory(${dir}/bench)
  endif()
endfunction()

# sw_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest binary in build*/tests, each test case registered with CTest; with
# SW_TEST_WHOLE, the binary is one CTest test instead, all its cases in one process. Its main
# (platform/testing/TestMain.cpp) gives the run a scratch home.
function(sw_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock platform_testing_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(SW_TEST_WHOLE)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 1800 LABELS ${T_NAME})
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS ${T_NAME}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# sw_benchmark(NAME name SOURCES a.cpp LIBS lib1)
# One Google Benchmark binary in build*/bench.
function(sw_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# sw_fuzz(NAME name SOURCES a.cpp LIBS lib1 lib2 [INCLUDES dir...] [DEFINITIONS NAME=value...])
# One fuzz target: a file that defines LLVMFuzzerTestOneInput. With SW_FUZZ (clang only) it is a
# libFuzzer program in build*/fuzz (listed with its folder in build*/fuzz-targets.txt for
# tools/fuzz); with the tests it is also `name_replay`, the same entry under a plain main, and
# CTest replays every file of the target's corpus (corpus/name next to the sources) through it,
# one test per file (with SW_TEST_WHOLE one test for the whole corpus), labelled `name_replay`.
# A libFuzzer dictionary may sit beside: name.dict.
function(sw_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INCLUDES;DEFINITIONS" ${ARGN})
  if(SW_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} platform_fuzzing)
    target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
    target_compile_definitions(${F_NAME} PRIVATE ${F_DEFINITIONS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_property(GLOBAL APPEND PROPERTY SW_FUZZ_TARGETS "${F_NAME} ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(SW_TESTS)
    set(replay ${F_NAME}_replay)
    add_executable(${replay} ${F_SOURCES})
    target_link_libraries(${replay} PRIVATE ${F_LIBS} platform_fuzzing platform_fuzzing_replay_main)
    target_include_directories(${replay} PRIVATE ${F_INCLUDES})
    target_compile_definitions(${replay} PRIVATE ${F_DEFINITIONS})
    set_target_properties(${replay} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME}/*)
    # As in a campaign, where libFuzzer refuses allocations above 2 GB: a peer that makes the
    # program claim that much is a find.
    set(replay_env "ASAN_OPTIONS=string_append::max_allocation_size_mb=2048")
    if(SW_TEST_WHOLE AND inputs)
      # The whole corpus in one process, as a campaign reads it.
      add_test(NAME ${F_NAME} COMMAND ${replay} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
      set_tests_properties(${F_NAME} PROPERTIES LABELS ${replay} TIMEOUT 600
        ENVIRONMENT_MODIFICATION "${replay_env}")
    elseif(NOT SW_TEST_WHOLE)
      foreach(input IN LISTS inputs)
        get_filename_component(base ${input} NAME)
        add_test(NAME ${F_NAME}.${base} COMMAND ${replay} ${input})
        set_tests_properties(${F_NAME}.${base} PROPERTIES LABELS ${replay} TIMEOUT 60
          ENVIRONMENT_MODIFICATION "${replay_env}")
      endforeach()
    endif()
  endif()
endfunction()

# Unity build, with batch files of our own: CMake's own batch files include each source by its
# absolute path, so two checkouts of one commit never share a compiler cache entry. These include
# every source by its path relative to the batch file, which is the same in every checkout whose
# build folder sits at the same place in the tree. Called once, after every area is added: each
# library and program's C++ sources go into batches of SW_UNITY_BATCH_SIZE (0: the whole target in
# one), in the order the target lists them. A source with compile definitions or options of its
# own, marked SKIP_UNITY_BUILD_INCLUSION or made by the build, is compiled alone, as is a batch of
# one.
function(sw_unity_batches dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    sw_unity_batches(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      sw_unity_batch_target(${target} ${dir})
    endif()
  endforeach()
endfunction()

function(sw_unity_batch_target target dir)
  get_target_property(sources ${target} SOURCES)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batchable)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
    get_source_file_property(skip ${absolute} DIRECTORY ${dir} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defines ${absolute} DIRECTORY ${dir} COMPILE_DEFINITIONS)
    get_source_file_property(options ${absolute} DIRECTORY ${dir} COMPILE_OPTIONS)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${absolute} generated)
    if(skip OR defines OR options OR generated)
      continue()
    endif()
    list(APPEND batchable ${source})
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  set(size ${SW_UNITY_BATCH_SIZE})
  if(size LESS_EQUAL 0)
    set(size ${count})
  endif()
  set(batch_dir ${binary_dir}/unity/${target})
  set(batches)
  set(index 0)
  set(position 0)
  set(lines "")
  set(in_batch 0)
  foreach(source IN LISTS batchable)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE absolute)
    file(RELATIVE_PATH relative ${batch_dir} ${absolute})
    string(APPEND lines "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR position "${position} + 1")
    if(in_batch EQUAL size OR position EQUAL count)
      set(batch ${batch_dir}/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${lines}")
      list(APPEND batches ${batch})
      math(EXPR index "${index} + 1")
      set(lines "")
      set(in_batch 0)
    endif()
  endforeach()
  # A batched source leaves the target's own list (another target may still compile it alone);
  # the compiler's dependency list still names it, so an edit rebuilds its batch.
  list(REMOVE_ITEM sources ${batchable})
  set_property(TARGET ${target} PROPERTY SOURCES ${sources} ${batches})
endfunction()
