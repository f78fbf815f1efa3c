set(d ${CMAKE_CURRENT_LIST_DIR})
add_library(vandrel_screenshot STATIC
  ${d}/capture.cpp ${d}/thumbnail.cpp ${d}/files.cpp ${d}/notify.cpp ${d}/permission.cpp ${d}/upload.cpp)
target_include_directories(vandrel_screenshot PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_screenshot PUBLIC vandrel_core vandrel_platform vandrel_image vandrel_platform_process
  vandrel_http vandrel_db vandrel_screenshot_retry vandrel_api)
# Composition and thumbnails loop over every pixel of a desktop.
set_source_files_properties(${d}/capture.cpp ${d}/thumbnail.cpp PROPERTIES COMPILE_OPTIONS -O3)
