vandrel_add_test(core_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/state_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/log_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/result_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/time_test.cpp
  LIBS vandrel_core)
