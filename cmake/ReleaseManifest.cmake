# The release manifest is compiled into the support bundle module, so a bundle names the
# version of the engine that wrote it without reading anything at run time. Editing the
# manifest re-runs the configure step.
set(TEMBRIX_RELEASE_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/release/current.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TEMBRIX_RELEASE_MANIFEST_FILE})
file(READ ${TEMBRIX_RELEASE_MANIFEST_FILE} TEMBRIX_RELEASE_MANIFEST)
# The app reads the project's version and the engine the manifest's: a release changes both or
# the two programs would name different versions.
string(JSON TEMBRIX_MANIFEST_VERSION ERROR_VARIABLE manifest_error GET "${TEMBRIX_RELEASE_MANIFEST}" version)
if(manifest_error OR NOT TEMBRIX_MANIFEST_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "release/current.json names version \"${TEMBRIX_MANIFEST_VERSION}\" but the project "
                      "version is \"${PROJECT_VERSION}\" (top-level CMakeLists.txt): set both to the same release")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/release_manifest.hpp.in
               ${CMAKE_BINARY_DIR}/generated/support_bundle/release_manifest.hpp @ONLY)
target_include_directories(tembrix_support_bundle PRIVATE ${CMAKE_BINARY_DIR}/generated)
