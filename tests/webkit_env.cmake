vandrel_add_test(webkit_env_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/webkit_env_test.cpp
  LIBS vandrel_platform_common PkgConfig::XCB_CAPTURE)
add_dependencies(webkit_env_test vandrel)
add_executable(webkit_env_child ${CMAKE_CURRENT_SOURCE_DIR}/webkit_env_child.cpp)
target_link_libraries(webkit_env_child PRIVATE vandrel_platform_common)
target_compile_definitions(webkit_env_test PRIVATE VANDREL_WEBKIT_ENV_CHILD="$<TARGET_FILE:webkit_env_child>")
add_dependencies(webkit_env_test webkit_env_child)
