set(d ${CMAKE_CURRENT_LIST_DIR})
vandrel_add_test(fake_backend_test SOURCES ${d}/fake_backend_test.cpp LIBS vandrel_testsupport)
vandrel_add_test(http_test SOURCES ${d}/http_test.cpp LIBS vandrel_http vandrel_testsupport CURL::libcurl)
vandrel_add_test(api_test SOURCES ${d}/api_test.cpp
  LIBS vandrel_api vandrel_realtime vandrel_testsupport vandrel_db_testsupport CURL::libcurl)
