set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_dispatch STATIC ${d}/dispatcher.cpp)
target_link_libraries(vandrel_dispatch PUBLIC vandrel_core)

add_library(vandrel_lib STATIC ${d}/command_table.cpp ${d}/core_commands.cpp ${d}/setup.cpp ${d}/setup_steps.cpp)
target_link_libraries(vandrel_lib PUBLIC vandrel_dispatch vandrel_idle vandrel_db vandrel_cmd_local
  vandrel_cmd_auth vandrel_cmd_queries vandrel_cmd_sessions vandrel_cmd_capture
  vandrel_activity vandrel_realtime vandrel_screenshot vandrel_sync vandrel_maintenance vandrel_tick)
