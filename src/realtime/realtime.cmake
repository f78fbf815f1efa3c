add_library(vandrel_realtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/realtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp)
target_link_libraries(vandrel_realtime PUBLIC vandrel_core vandrel_activity OpenSSL::SSL OpenSSL::Crypto)
