set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_cmd_sessions STATIC ${d}/sessions.cpp ${d}/heartbeat.cpp)
target_link_libraries(vandrel_cmd_sessions PUBLIC vandrel_api vandrel_activity vandrel_realtime)
