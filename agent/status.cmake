# sa_agent_util: the agent's helpers: the agent clock, text and system
# helpers, file helpers, the MD5 digest, checked execution, the CPU limiter,
# the timer wheel and the clean-up of old temporary files.
add_library(sa_agent_util STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_reexec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checked_exe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_limit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_wheel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmp_clean.cpp)
target_link_libraries(sa_agent_util PUBLIC sa_base sa_paths sa_log PkgConfig::CRYPTO)

# sa_status: the agent's status record and its reports.
add_library(sa_status STATIC
  ${CMAKE_CURRENT_LIST_DIR}/status_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_report.cpp)
target_link_libraries(sa_status PUBLIC sa_agent_util sa_proto)

set(SA_AGENT_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests)
sa_add_gtest(NAME agent_util_tests
  SOURCES ${SA_AGENT_TESTS}/helpers_test.cpp
          ${SA_AGENT_TESTS}/checked_exe_test.cpp
          ${SA_AGENT_TESTS}/helpers_cpu_limit_test.cpp
          ${SA_AGENT_TESTS}/timer_wheel_test.cpp
  LIBS sa_agent_util sa_test_support_log)
sa_add_gtest(NAME status_tests
  SOURCES ${SA_AGENT_TESTS}/status_mgr_test.cpp
  LIBS sa_status sa_test_support_log)

sa_add_bench(NAME timer_wheel_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/timer_wheel_bench.cpp
  LIBS sa_agent_util)
