# The offline queues under real faults: a store root may not write, a full tmpfs, a moved clock.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(queue_faults_child ${d}/queue_faults_child.cpp)
target_link_libraries(queue_faults_child PRIVATE vandrel_sync vandrel_api)
vandrel_add_test(queue_faults_test SOURCES ${d}/queue_faults_test.cpp
  LIBS vandrel_db vandrel_db_testsupport vandrel_testsupport)
add_dependencies(queue_faults_test queue_faults_child)
target_compile_definitions(queue_faults_test PRIVATE QUEUE_FAULTS_CHILD="$<TARGET_FILE:queue_faults_child>")
