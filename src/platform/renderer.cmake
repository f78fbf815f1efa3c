add_library(vandrel_renderer STATIC ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp)
target_link_libraries(vandrel_renderer PUBLIC vandrel_core)
target_link_libraries(vandrel_renderer PRIVATE ${CMAKE_DL_LIBS})
