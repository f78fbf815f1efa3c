# Bringing the window forward on real Wayland desktops, through the real program.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(vandrel-token-giver ${d}/support/wayland/token_giver.cpp)
target_link_libraries(vandrel-token-giver PRIVATE PkgConfig::GTK vandrel_platform_wayland_protocols)
vandrel_add_test(focus_test SOURCES ${d}/focus_test.cpp
  LIBS vandrel_testsupport vandrel_db_testsupport PkgConfig::WL_HARNESS_DEPS nlohmann_json::nlohmann_json LABELS desktop)
target_compile_definitions(focus_test PRIVATE VANDREL_PROGRAM="$<TARGET_FILE:vandrel>"
  VANDREL_TOKEN_GIVER="$<TARGET_FILE:vandrel-token-giver>")
add_dependencies(focus_test vandrel vandrel-token-giver)
