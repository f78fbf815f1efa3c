vandrel_add_test(renderer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/renderer_test.cpp LIBS vandrel_platform_common)
