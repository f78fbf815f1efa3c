add_library(vandrel_idle STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_idle.cpp)
target_link_libraries(vandrel_idle PUBLIC vandrel_core PRIVATE PkgConfig::X11)
