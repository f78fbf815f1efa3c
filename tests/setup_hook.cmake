vandrel_add_test(setup_hook_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/setup_hook_test.cpp
  LIBS vandrel_db vandrel_testsupport)
if(TARGET vandrel)
  add_dependencies(setup_hook_test vandrel)
endif()
vandrel_add_test(setup_steps_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/setup_steps_test.cpp
  LIBS vandrel_lib vandrel_testsupport)
