# One running program per data folder: the lock and the hand-over, in real processes.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(instance_child ${d}/instance_child.cpp)
target_link_libraries(instance_child PRIVATE vandrel_lib)
target_include_directories(instance_child PRIVATE ${CMAKE_SOURCE_DIR}/src)

vandrel_add_test(instance_test SOURCES ${d}/instance_test.cpp LIBS vandrel_lib vandrel_db_testsupport)
target_compile_definitions(instance_test PRIVATE VANDREL_INSTANCE_CHILD="$<TARGET_FILE:instance_child>")
add_dependencies(instance_test instance_child)
