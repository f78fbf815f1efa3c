vandrel_add_test(url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp LIBS vandrel_realtime)
vandrel_add_test(url_hosts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_hosts_test.cpp LIBS vandrel_realtime)
vandrel_add_test(realtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/realtime_test.cpp
  LIBS vandrel_realtime vandrel_testsupport vandrel_test_app)
vandrel_add_test(realtime_tls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/realtime_tls_test.cpp
  LIBS vandrel_realtime vandrel_test_app)
