# Packing and unpacking for either end of a link with a key per call
# (sa_peer_codec): the test connection server and the fleet simulator.
set(SA_PEER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(sa_peer_codec STATIC ${SA_PEER_DIR}/tulip_peer_codec.cpp)
target_include_directories(sa_peer_codec PUBLIC ${SA_PEER_DIR})
target_link_libraries(sa_peer_codec PUBLIC sa_proto sa_oi_symmetry)
# Only the result code constants (header only), as for sa_netmgr.
target_include_directories(sa_peer_codec PRIVATE
  $<TARGET_PROPERTY:sa_status,INTERFACE_INCLUDE_DIRECTORIES>)

sa_add_gtest(NAME peer_codec_tests
  SOURCES ${SA_PEER_DIR}/tests/peer_codec_test.cpp
  LIBS sa_peer_codec sa_netmgr)
