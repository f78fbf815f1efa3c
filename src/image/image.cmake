# Portable image code: RGBA images, the worker pool, composing displays, PNG coding.
set(d ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBISAL REQUIRED IMPORTED_TARGET libisal)
add_library(vandrel_image STATIC ${d}/png_encode.cpp ${d}/run_deflate.cpp ${d}/compose.cpp ${d}/pixel_rows.cpp)
target_include_directories(vandrel_image PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vandrel_image PUBLIC vandrel_core PNG::PNG ZLIB::ZLIB PkgConfig::LIBDEFLATE PkgConfig::LIBISAL
  Threads::Threads)
# Pixel loops over a whole desktop: let the compiler vectorise them in every build type.
target_compile_options(vandrel_image PRIVATE -O3)
