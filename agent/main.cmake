# sa_agent_core: the agent's main object (start-up, loop duties, dispatch,
# connection events, exit) with its hooks.
add_library(sa_agent_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_conn_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_duties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_net_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_start.cpp)
target_link_libraries(sa_agent_core PUBLIC sa_conn sa_shell sa_service sa_base sa_agent_util
  sa_status sa_conf sa_route sa_key sa_netmgr sa_proto sa_paths)

# sa_status_file: the status file the operator's status command reads.
add_library(sa_status_file STATIC ${CMAKE_CURRENT_LIST_DIR}/status_file.cpp)
target_link_libraries(sa_status_file PUBLIC sa_status sa_conf sa_report sa_plugin)

# brisca-agent: the daemon.
add_executable(brisca-agent ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_wiring.cpp ${CMAKE_CURRENT_LIST_DIR}/status_context.cpp)
target_link_libraries(brisca-agent PRIVATE sa_agent_core sa_status_file sa_report sa_plugin sa_task sa_runmode
  sa_cgroup sa_resource
  PkgConfig::ZLIB PkgConfig::MINIZIP PkgConfig::LZ4 PkgConfig::CRYPTO
  PkgConfig::TINYXML2 PkgConfig::PCRE2 PkgConfig::CGROUP)

# The tests run a copy of the executable in a temporary base directory.
sa_add_gtest(NAME sa_main_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_options_test.cpp
  LIBS sa_test_support
  DEFINITIONS SA_AGENT_BIN="$<TARGET_FILE:brisca-agent>"
  DEPENDS brisca-agent)
sa_add_gtest(NAME agent_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/agent_process_test.cpp
  LIBS sa_test_support
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests
  DEFINITIONS SA_AGENT_BIN="$<TARGET_FILE:brisca-agent>"
  DEPENDS brisca-agent)
sa_add_gtest(NAME agent_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/agent_core_test.cpp
  LIBS sa_agent_core sa_test_support
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests)

# The package callbacks on every socket kind; the dispatch is compiled in so
# that it is instrumented.
sa_add_fuzz(NAME fuzz_handle_pkg
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_handle_pkg.cpp ${CMAKE_CURRENT_LIST_DIR}/agent_dispatch.cpp
  LIBS sa_agent_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_handle_pkg_seeds)

# Idle cost of the daemon (not a test): resident memory and processor share.
sa_add_bench(NAME agent_idle_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/agent_idle_bench.cpp
  LIBS sa_test_support)
if(SA_BUILD_BENCH)
  target_include_directories(agent_idle_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_compile_definitions(agent_idle_bench PRIVATE SA_AGENT_BIN="$<TARGET_FILE:brisca-agent>")
  add_dependencies(agent_idle_bench brisca-agent)
endif()
