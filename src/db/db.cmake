set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_db STATIC ${d}/db.cpp ${d}/sqlite.cpp ${d}/credentials.cpp)
target_include_directories(vandrel_db PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_db PUBLIC vandrel_core vandrel_secret SQLite::SQLite3)
