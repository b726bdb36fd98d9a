# brisca-agent: the daemon. Until the agent's main object exists it runs a
# minimal application object; every external dependency and every agent
# library is linked from the start.
add_executable(brisca-agent
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minimal_app.cpp)
target_include_directories(brisca-agent PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brisca-agent PRIVATE sa_shell
  sa_base sa_agent_util sa_status sa_conf sa_route sa_key sa_proto sa_netmgr sa_service
  PkgConfig::ZLIB PkgConfig::MINIZIP PkgConfig::LZ4 PkgConfig::CRYPTO
  PkgConfig::TINYXML2 PkgConfig::PCRE2 PkgConfig::CGROUP)

# The tests run a copy of the executable in a temporary base directory.
sa_add_gtest(NAME sa_main_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_options_test.cpp
  LIBS sa_test_support
  DEFINITIONS SA_AGENT_BIN="$<TARGET_FILE:brisca-agent>"
  DEPENDS brisca-agent)
