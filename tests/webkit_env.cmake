vandrel_add_test(webkit_env_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/webkit_env_test.cpp LIBS vandrel_webkit_env)
add_dependencies(webkit_env_test vandrel)
