# Which backend answers each facility, as a table over session descriptions: no display needed.
vandrel_add_test(backend_choice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_choice_test.cpp LIBS vandrel_platform_probe)
