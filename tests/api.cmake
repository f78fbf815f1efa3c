set(d ${CMAKE_CURRENT_LIST_DIR})
vandrel_add_test(fake_backend_test SOURCES ${d}/fake_backend_test.cpp LIBS vandrel_testsupport)
