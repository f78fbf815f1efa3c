set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_cmd_auth STATIC ${d}/auth.cpp ${d}/auth_session.cpp)
target_link_libraries(vandrel_cmd_auth PUBLIC vandrel_dispatch vandrel_api vandrel_http vandrel_db vandrel_activity vandrel_realtime)

add_library(vandrel_cmd_queries STATIC ${d}/queries.cpp)
target_link_libraries(vandrel_cmd_queries PUBLIC vandrel_dispatch vandrel_api)
