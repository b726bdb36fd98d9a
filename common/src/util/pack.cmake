# Packing and unpacking of V5 packets, the chained TEA cipher, the old plugin
# protocol conversions and the send helpers (sa_netmgr).
set(SA_NETMGR_DIR ${CMAKE_CURRENT_LIST_DIR})

# The cipher alone: protected files use it without the packet machinery.
add_library(sa_oi_symmetry STATIC ${SA_NETMGR_DIR}/oi_symmetry.cpp)

# Packing, unpacking and the old plugin conversions; the send helpers are the
# only part that needs the transport (sa_service) over the socket framework.
set(SA_NETMGR_CODEC_SOURCES
  ${SA_NETMGR_DIR}/net_mgr.cpp
  ${SA_NETMGR_DIR}/old_plugin.cpp)
add_library(sa_netmgr STATIC ${SA_NETMGR_CODEC_SOURCES} ${SA_NETMGR_DIR}/net_mgr_send.cpp)
target_link_libraries(sa_netmgr PUBLIC sa_base sa_oi_symmetry sa_proto sa_service sa_log)

set(SA_NETMGR_TESTS ${SA_NETMGR_DIR}/tests)
sa_add_gtest(NAME cipher_oi_symmetry_test
  SOURCES ${SA_NETMGR_TESTS}/cipher_oi_symmetry_test.cpp
  LIBS sa_oi_symmetry)
# The packing tests read the log lines through the head tests' capturing sink.
sa_add_gtest(NAME pack_tests
  SOURCES ${SA_NETMGR_TESTS}/head_log_capture.cpp
          ${SA_NETMGR_TESTS}/pack_test_env.cpp
          ${SA_NETMGR_TESTS}/pack_literal_test.cpp
          ${SA_NETMGR_TESTS}/pack_zeroed_test.cpp
          ${SA_NETMGR_TESTS}/pack_refusal_test.cpp
          ${SA_NETMGR_TESTS}/pack_send_test.cpp
          ${SA_NETMGR_TESTS}/pack_seed_test.cpp
          ${SA_NETMGR_TESTS}/oldplug_convert_test.cpp
  LIBS sa_netmgr sa_test_support_fw
  INCLUDES ${SA_NETMGR_TESTS}
  DEFINITIONS PACK_SEED_DIR="${SA_NETMGR_DIR}/fuzz")

sa_add_bench(NAME pack_bench
  SOURCES ${SA_NETMGR_DIR}/bench/pack_bench.cpp
  LIBS sa_netmgr)

# libFuzzer targets (clang only). They compile the protocol sources
# themselves so that everything carries the fuzzer's instrumentation, and
# bring a silent log sink.
foreach(target fuzz_pack_unpack fuzz_pack_oldplug fuzz_pack_encrypted)
  sa_add_fuzz(NAME ${target}
    SOURCES ${SA_NETMGR_DIR}/fuzz/${target}.cpp ${SA_NETMGR_CODEC_SOURCES}
            ${SA_NETMGR_DIR}/oi_symmetry.cpp ${SA_PROTO_SOURCES}
    INCLUDES ${SA_NETMGR_DIR}
    LIBS sa_paths sa_base
    CORPUS ${SA_NETMGR_DIR}/fuzz/${target}_seeds)
endforeach()
