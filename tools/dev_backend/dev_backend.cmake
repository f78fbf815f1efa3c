# The standalone development backend (also started by the end-to-end tests). It is built from
# the test suites' fake backend so the two never drift apart.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(vandrel-dev-backend ${d}/main.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_backend.cpp)
target_include_directories(vandrel-dev-backend PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel-dev-backend PRIVATE vandrel_core Threads::Threads)
set_target_properties(vandrel-dev-backend PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
