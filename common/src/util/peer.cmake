# Packing and unpacking for either end of a link with a key per call
# (sa_peer_codec): the test connection server and the fleet simulator.
set(SA_PEER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sa_peer_codec STATIC ${SA_PEER_DIR}/tulip_peer_codec.cpp)
target_link_libraries(sa_peer_codec PUBLIC sa_base sa_proto sa_oi_symmetry)

sa_add_gtest(NAME peer_codec_tests
  SOURCES ${SA_PEER_DIR}/tests/peer_codec_test.cpp
  LIBS sa_peer_codec sa_netmgr)

# libFuzzer target (clang only) on the packing fuzz corpus, whose encrypted
# seeds use the same key.
sa_add_fuzz(NAME fuzz_peer_unpack
  SOURCES ${SA_PEER_DIR}/fuzz/fuzz_peer_unpack.cpp ${SA_PEER_DIR}/tulip_peer_codec.cpp
          ${SA_PEER_DIR}/oi_symmetry.cpp ${SA_PROTO_SOURCES}
  INCLUDES ${SA_PEER_DIR}
  LIBS sa_paths sa_base
  CORPUS ${SA_PEER_DIR}/fuzz/fuzz_pack_unpack_seeds)
