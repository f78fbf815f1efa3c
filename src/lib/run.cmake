# Start-up and the executable.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_instance STATIC ${d}/instance.cpp)
target_link_libraries(vandrel_instance PUBLIC vandrel_core)

add_library(vandrel_run STATIC ${d}/run.cpp)
target_link_libraries(vandrel_run PUBLIC vandrel_core PRIVATE vandrel_shell vandrel_lib vandrel_instance vandrel_platform
  vandrel_page_files vandrel_icon_files vandrel_renderer vandrel_webkit_env)

# The application proper is a module with one exported entry point; the executable loads it
# only when the application runs, so the frequent permission probe never pays for the GTK and
# WebKit libraries.
add_library(vandrel_app MODULE ${d}/app_module.cpp)
target_link_libraries(vandrel_app PRIVATE vandrel_run)
set_target_properties(vandrel_app PROPERTIES PREFIX "" OUTPUT_NAME vandrel-app
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} LINK_DEPENDS ${d}/app_module.map)
target_link_options(vandrel_app PRIVATE -Wl,--version-script=${d}/app_module.map -Wl,--no-undefined)

# Where the installed executable finds the module, relative to its own folder.
include(GNUInstallDirs)
set(vandrel_app_module_dir ${CMAKE_INSTALL_LIBDIR}/vandrel)
file(RELATIVE_PATH vandrel_app_module_from_bindir ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/vandrel)

add_executable(vandrel ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(vandrel PRIVATE vandrel_platform vandrel_webkit_env ${CMAKE_DL_LIBS})
target_link_options(vandrel PRIVATE -Wl,--as-needed)
target_compile_definitions(vandrel PRIVATE VANDREL_APP_MODULE="vandrel-app.so"
  VANDREL_APP_MODULE_FROM_BINDIR="${vandrel_app_module_from_bindir}")
set_target_properties(vandrel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Building the program builds what it loads.
add_dependencies(vandrel vandrel_app)
