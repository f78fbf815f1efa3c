set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_core STATIC ${d}/log.cpp ${d}/state.cpp ${d}/session_clock.cpp ${d}/runtime.cpp ${d}/json.cpp ${d}/utf8.cpp ${d}/percent_encode.cpp ${d}/time.cpp ${d}/build_config.cpp)
target_include_directories(vandrel_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
# Only one file sees the address, so builds for another backend recompile just that file.
set_source_files_properties(${d}/build_config.cpp PROPERTIES COMPILE_DEFINITIONS VANDREL_API_BASE_URL="${VANDREL_API_BASE_URL}")
target_link_libraries(vandrel_core PUBLIC fmt::fmt nlohmann_json::nlohmann_json Boost::boost Threads::Threads)
