# The generator that turns a folder into a Brotli-compressed C++ table, and the embedded sets
# the program carries: the page (ui/dist, built from ui/ on demand) and the icons.
set(embed_dir ${CMAKE_CURRENT_LIST_DIR})
set(generated_dir ${CMAKE_BINARY_DIR}/generated)

add_executable(vandrel_embed ${embed_dir}/embed.cpp)
target_link_libraries(vandrel_embed PRIVATE PkgConfig::BROTLI)

set(VANDREL_PAGE_DIR "" CACHE PATH "Embed this built page folder instead of building ui/ (shell work without the page)")

# The page.
set(page_cpp ${generated_dir}/page_files.cpp)
set(page_stamp ${generated_dir}/page_files.stamp)
if(VANDREL_PAGE_DIR)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${VANDREL_PAGE_DIR}/*)
  add_custom_command(OUTPUT ${page_stamp} BYPRODUCTS ${page_cpp}
    COMMAND vandrel_embed ${page_cpp} page_files ${VANDREL_PAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
    DEPENDS vandrel_embed ${page_inputs}
    COMMENT "Embedding the page from ${VANDREL_PAGE_DIR}")
elseif(EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
  file(GLOB page_top CONFIGURE_DEPENDS ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json
    ${ui}/vite.config.* ${ui}/tsconfig*.json ${ui}/postcss.config.* ${ui}/tailwind.config.*)
  add_custom_command(OUTPUT ${page_stamp} BYPRODUCTS ${page_cpp}
    COMMAND ${embed_dir}/build-page.sh ${ui} $<TARGET_FILE:vandrel_embed> ${page_cpp} page_files ${page_stamp}
    DEPENDS vandrel_embed ${embed_dir}/build-page.sh ${page_inputs} ${page_top}
    COMMENT "Building the page in ui/ and embedding ui/dist"
    USES_TERMINAL)
else()
  message(WARNING "ui/package.json is missing: the program embeds no page")
  add_custom_command(OUTPUT ${page_stamp} BYPRODUCTS ${page_cpp}
    COMMAND vandrel_embed ${page_cpp} page_files ${generated_dir}/no-page
    COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
    DEPENDS vandrel_embed)
endif()
add_library(vandrel_page_files STATIC ${page_cpp} ${page_stamp})
target_include_directories(vandrel_page_files PUBLIC ${CMAKE_SOURCE_DIR}/src)

# The window and tray icons.
set(icons_cpp ${generated_dir}/icon_files.cpp)
set(icons_stamp ${generated_dir}/icon_files.stamp)
file(GLOB icon_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/icons/*)
add_custom_command(OUTPUT ${icons_stamp} BYPRODUCTS ${icons_cpp}
  COMMAND vandrel_embed ${icons_cpp} icon_files ${CMAKE_SOURCE_DIR}/config/icons
  COMMAND ${CMAKE_COMMAND} -E touch ${icons_stamp}
  DEPENDS vandrel_embed ${icon_inputs}
  COMMENT "Embedding the icons")
add_library(vandrel_icon_files STATIC ${icons_cpp} ${icons_stamp})
target_include_directories(vandrel_icon_files PUBLIC ${CMAKE_SOURCE_DIR}/src)
