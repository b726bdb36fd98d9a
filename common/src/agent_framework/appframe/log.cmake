# sa_log: logging (SEC::CLog and its drivers, monitor counters, the shell's
# log set-up) and the configuration reader SEC::Config / SEC::CConfig.
set(SA_LOG_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sa_log STATIC
  ${SA_LOG_DIR}/log.cpp
  ${SA_LOG_DIR}/log_clock.cpp
  ${SA_LOG_DIR}/log_config.cpp
  ${SA_LOG_DIR}/log_rot_file.cpp
  ${SA_LOG_DIR}/log_file_driver.cpp
  ${SA_LOG_DIR}/log_udp_net.cpp
  ${SA_LOG_DIR}/log_net_driver.cpp
  ${SA_LOG_DIR}/log_init.cpp
  ${SA_LOG_DIR}/mnt_attr.cpp
  ${SA_LOG_DIR}/config.cpp)
target_include_directories(sa_log PUBLIC ${SA_APPFRAME_INC})
# srvfw_log.h lives with the socket framework.
target_include_directories(sa_log PRIVATE ${CMAKE_SOURCE_DIR}/socket_framework)
target_link_libraries(sa_log PUBLIC sa_paths sa_srvfw_log)

sa_add_gtest(NAME sa_log_tests
  SOURCES ${SA_LOG_DIR}/tests/log_test_env.cpp
          ${SA_LOG_DIR}/tests/log_level_test.cpp
          ${SA_LOG_DIR}/tests/log_file_test.cpp
          ${SA_LOG_DIR}/tests/log_net_test.cpp
          ${SA_LOG_DIR}/tests/log_mnt_attr_test.cpp
          ${SA_LOG_DIR}/tests/log_init_test.cpp
  LIBS sa_log sa_test_support)
sa_add_gtest(NAME sa_config_tests
  SOURCES ${SA_LOG_DIR}/tests/config_test.cpp
  LIBS sa_log)

sa_add_bench(NAME sa_log_bench
  SOURCES ${SA_LOG_DIR}/bench/log_bench.cpp
  LIBS sa_log)
