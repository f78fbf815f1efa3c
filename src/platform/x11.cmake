set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)

# Screen capture, the capture permission and PNG coding.
add_library(vandrel_platform_x11 STATIC ${d}/x11_capture.cpp ${d}/permission.cpp ${d}/png_encode.cpp ${d}/run_deflate.cpp)
target_include_directories(vandrel_platform_x11 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_platform_x11 PUBLIC vandrel_core PkgConfig::XCB_CAPTURE PNG::PNG ZLIB::ZLIB PkgConfig::LIBDEFLATE PkgConfig::LIBISAL Threads::Threads)
# Pixel loops over a whole desktop: let the compiler vectorise them in every build type.
target_compile_options(vandrel_platform_x11 PRIVATE -O3)
