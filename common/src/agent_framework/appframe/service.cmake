# sa_service: the service framework: sessions and the service manager,
# service factories and their memory pool, actions, the request API with
# server fail-over, and service locks.
set(SA_SVC_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sa_service STATIC
  ${SA_SVC_DIR}/service_clock.cpp
  ${SA_SVC_DIR}/service_action.cpp
  ${SA_SVC_DIR}/service.cpp
  ${SA_SVC_DIR}/service_manager.cpp
  ${SA_SVC_DIR}/mem_pool.cpp
  ${SA_SVC_DIR}/service_factory.cpp
  ${SA_SVC_DIR}/service_lock.cpp
  ${SA_SVC_DIR}/lock_resource.cpp
  ${SA_SVC_DIR}/server_addr_set.cpp
  ${SA_SVC_DIR}/request_api.cpp
  ${SA_SVC_DIR}/api_transport.cpp)
target_include_directories(sa_service PUBLIC ${SA_APPFRAME_INC})
target_link_libraries(sa_service PUBLIC sa_base sa_log sa_socket_framework)

sa_add_gtest(NAME sa_service_tests
  SOURCES ${SA_SVC_DIR}/tests/svc_test_env.cpp
          ${SA_SVC_DIR}/tests/service_action_test.cpp
          ${SA_SVC_DIR}/tests/service_pool_test.cpp
          ${SA_SVC_DIR}/tests/service_lock_test.cpp
          ${SA_SVC_DIR}/tests/service_manager_test.cpp
          ${SA_SVC_DIR}/tests/service_api_test.cpp
          ${SA_SVC_DIR}/tests/service_addr_set_test.cpp
          ${SA_SVC_DIR}/tests/service_link_test.cpp
  LIBS sa_service sa_test_support_fw)

sa_add_bench(NAME sa_service_bench
  SOURCES ${SA_SVC_DIR}/bench/service_bench.cpp
  LIBS sa_service)
