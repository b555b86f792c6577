# One static library per engine module (src/<name>/*.cpp), so a module builds and tests
# on its own and its dependencies stay explicit.
function(tembrix_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # src/main/main.cpp is the process entry of the executable, not part of the library.
  list(FILTER sources EXCLUDE REGEX "/src/main/main\\.cpp$")
  set(target tembrix_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    foreach(dep IN LISTS M_DEPS)
      target_link_libraries(${target} PUBLIC tembrix_${dep})
    endforeach()
    target_link_libraries(${target} PUBLIC ${M_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    foreach(dep IN LISTS M_DEPS)
      target_link_libraries(${target} INTERFACE tembrix_${dep})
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
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE tembrix_${name} tembrix_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TEMBRIX_TEST_HELPER_DIR="${CMAKE_BINARY_DIR}/tests"
    TEMBRIX_ENGINE_BIN="$<TARGET_FILE:tembrix>")
  add_dependencies(test_${name} tembrix ${TEMBRIX_TEST_HELPERS})
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
