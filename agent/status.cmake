# sa_status: the status record, result codes, text and system helpers, the
# CPU limiter and the timer wheel.
add_library(sa_status STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_limit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_wheel.cpp)
target_include_directories(sa_status PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sa_status PUBLIC sa_base sa_paths sa_log sa_proto PkgConfig::CRYPTO)

set(SA_STATUS_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests)
sa_add_gtest(NAME status_tests
  SOURCES ${SA_STATUS_TESTS}/helpers_test.cpp
          ${SA_STATUS_TESTS}/helpers_cpu_limit_test.cpp
          ${SA_STATUS_TESTS}/status_mgr_test.cpp
          ${SA_STATUS_TESTS}/timer_wheel_test.cpp
  LIBS sa_status)
if(TARGET status_tests)
  target_include_directories(status_tests PRIVATE ${SA_STATUS_TESTS})
endif()

sa_add_bench(NAME timer_wheel_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/timer_wheel_bench.cpp
  LIBS sa_status)
