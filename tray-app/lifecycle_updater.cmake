# Launch at login and the update controller with their tests, until the app's own build takes
# these folders in.
find_package(Qt6 REQUIRED COMPONENTS Core Test)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/src/lifecycle ${CMAKE_BINARY_DIR}/tray-app/src/lifecycle)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/src/updater ${CMAKE_BINARY_DIR}/tray-app/src/updater)
if(TEMBRIX_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/tray-app/lifecycle ${CMAKE_BINARY_DIR}/tests/tray-app/lifecycle)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/tray-app/updater ${CMAKE_BINARY_DIR}/tests/tray-app/updater)
endif()
