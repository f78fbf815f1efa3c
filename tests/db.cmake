# Store suites: the db module over real SQLite files, and the credential store against the
# session's real Secret Service (scripts/test-suites starts an unlocked gnome-keyring).
set(d ${CMAKE_CURRENT_LIST_DIR})
add_executable(db_test_child ${d}/db_test_child.cpp)
target_link_libraries(db_test_child PRIVATE vandrel_db PkgConfig::LIBSECRET)

add_library(vandrel_db_testsupport STATIC ${d}/db_test_support.cpp)
target_include_directories(vandrel_db_testsupport PUBLIC ${d})
target_link_libraries(vandrel_db_testsupport PUBLIC SQLite::SQLite3 GTest::gtest)
target_compile_definitions(vandrel_db_testsupport PUBLIC VANDREL_DB_CHILD="$<TARGET_FILE:db_test_child>")
add_dependencies(vandrel_db_testsupport db_test_child)

vandrel_add_test(db_test SOURCES ${d}/db_test.cpp LIBS vandrel_db vandrel_db_testsupport)
vandrel_add_test(retry_policy_test SOURCES ${d}/retry_policy_test.cpp LIBS vandrel_db)
vandrel_add_test(credential_store_test SOURCES ${d}/credential_store_test.cpp
  LIBS vandrel_db vandrel_platform_common vandrel_db_testsupport PkgConfig::LIBSECRET)
