# sa_shell: CSvrApp, the application shell (process start-up, signals, the
# framework callbacks as virtual operations, the interval timer and throttle).
set(SA_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sa_shell STATIC
  ${SA_SHELL_DIR}/svr_app.cpp
  ${SA_SHELL_DIR}/cpu_throttle.cpp)
target_include_directories(sa_shell PUBLIC ${SA_APPFRAME_INC} PRIVATE ${SA_SHELL_DIR})
target_link_libraries(sa_shell PUBLIC sa_socket_framework sa_log)

sa_add_gtest(NAME sa_shell_tests
  SOURCES ${SA_SHELL_DIR}/tests/shell_app_test.cpp
          ${SA_SHELL_DIR}/tests/shell_throttle_test.cpp
  LIBS sa_shell sa_test_support
  INCLUDES ${SA_SHELL_DIR})
