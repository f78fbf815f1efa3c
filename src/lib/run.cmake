# Start-up and the executable.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_instance STATIC ${d}/instance.cpp)
target_link_libraries(vandrel_instance PUBLIC vandrel_core)

add_library(vandrel_run STATIC ${d}/run.cpp)
target_link_libraries(vandrel_run PUBLIC vandrel_core PRIVATE vandrel_shell vandrel_lib vandrel_instance vandrel_platform_x11
  vandrel_page_files vandrel_icon_files vandrel_renderer CURL::libcurl OpenSSL::SSL)

add_executable(vandrel ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(vandrel PRIVATE vandrel_run)
set_target_properties(vandrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
