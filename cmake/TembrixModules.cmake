# One static library per engine module (src/<name>/*.cpp), so a module builds and tests
# on its own and its dependencies stay explicit.
# A module name may be a sub-folder path (ui/view_model); its target is tembrix_ui_view_model.
function(tembrix_module_target out name)
  string(REPLACE "/" "_" flat ${name})
  set(${out} tembrix_${flat} PARENT_SCOPE)
endfunction()

# A target's sources compiled in batches, each batch one translation unit: a cold build under the
# sanitizers spent most of its time parsing and instantiating the same headers (GoogleTest,
# nlohmann/json, fmt, spdlog, Qt) once per file, about two and a half times the CPU of the batch.
# Off, each file compiles on its own, which suits a developer rebuilding after a one-file change.
option(TEMBRIX_UNITY_BUILD "Compile the engine modules and the tests in batches of files" ON)
# Files that compile on their own: their file-local names (constants and helpers in an anonymous
# namespace) repeat those of another file of the same target, which one translation unit cannot
# hold. A new file meeting the same error belongs in this list.
include(${CMAKE_CURRENT_LIST_DIR}/UnityBuildExceptions.cmake)
function(tembrix_unity_build target)
  if(NOT TEMBRIX_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    if(relative IN_LIST TEMBRIX_UNITY_BUILD_ALONE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(tembrix_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # src/main/main.cpp is the process entry of the executable, not part of the library.
  list(FILTER sources EXCLUDE REGEX "/src/main/main\\.cpp$")
  tembrix_module_target(target ${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    tembrix_unity_build(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    foreach(dep IN LISTS M_DEPS)
      tembrix_module_target(dep_target ${dep})
      target_link_libraries(${target} PUBLIC ${dep_target})
    endforeach()
    target_link_libraries(${target} PUBLIC ${M_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    foreach(dep IN LISTS M_DEPS)
      tembrix_module_target(dep_target ${dep})
      target_link_libraries(${target} INTERFACE ${dep_target})
    endforeach()
    target_link_libraries(${target} INTERFACE ${M_LIBS})
  endif()
endfunction()

# One GoogleTest binary per module directory under tests/engine/<name>/.
function(tembrix_module_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/engine/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" flat ${name})
  set(test_target test_${flat})
  tembrix_module_target(module_target ${name})
  add_executable(${test_target} ${sources})
  tembrix_unity_build(${test_target})
  target_link_libraries(${test_target} PRIVATE ${module_target} tembrix_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${test_target} PRIVATE
    TEMBRIX_TEST_HELPER_DIR="${CMAKE_BINARY_DIR}/tests"
    TEMBRIX_ENGINE_BIN="$<TARGET_FILE:tembrix>")
  if(TEMBRIX_TEST_HELPERS)
    add_dependencies(${test_target} ${TEMBRIX_TEST_HELPERS})
  endif()
  # Only the upper modules' tests run the engine executable itself.
  if(name IN_LIST TEMBRIX_MODULES_RUNNING_ENGINE)
    add_dependencies(${test_target} tembrix)
  endif()
  tembrix_gtest_shards(${test_target})
endfunction()

# Registers a GoogleTest program with CTest as a few shards rather than one entry per case: every
# process start under the sanitizers costs about as much as a small case, so a table of cases
# should cost one start per shard. A shard runs every n-th case (GoogleTest's own sharding);
# its output names each case, and a failing one in its summary.
# Usage: tembrix_gtest_shards(target [PREFIX name] [ENVIRONMENT var=value...])
function(tembrix_gtest_shards target)
  cmake_parse_arguments(S "" "PREFIX" "ENVIRONMENT" ${ARGN})
  if(NOT S_PREFIX)
    set(S_PREFIX ${target})
  endif()
  # Roughly twenty cases a shard, between two and eight shards, so the long live cases of a
  # module spread over several entries that CTest runs side by side.
  get_target_property(sources ${target} SOURCES)
  set(cases 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    if(EXISTS ${path})
      file(STRINGS ${path} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH lines n)
      math(EXPR cases "${cases} + ${n}")
    endif()
  endforeach()
  math(EXPR shards "(${cases} + 19) / 20")
  if(shards LESS 2)
    set(shards 2)
  elseif(shards GREATER 8)
    set(shards 8)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name ${S_PREFIX}/shard${index})
    add_test(NAME ${name} COMMAND ${target})
    set(environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index} ${S_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 900)
  endforeach()
endfunction()
