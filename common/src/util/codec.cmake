# Packet heads, validation and the tagged record codec with every record and
# the command table (sa_proto).
set(SA_PROTO_DIR ${CMAKE_CURRENT_LIST_DIR})

set(SA_PROTO_SOURCES
  ${SA_PROTO_DIR}/tulip_head.cpp
  ${SA_PROTO_DIR}/tulip_codec.cpp
  ${SA_PROTO_DIR}/tulip_records.cpp
  ${SA_PROTO_DIR}/tulip_cmd_table.cpp)
add_library(sa_proto STATIC ${SA_PROTO_SOURCES})
target_link_libraries(sa_proto PUBLIC sa_base sa_log sa_paths)

set(SA_PROTO_TESTS ${SA_PROTO_DIR}/tests)
# The head tests capture assertion lines with their own log sink, so they do
# not pull the real logger in.
sa_add_gtest(NAME head_tests
  SOURCES ${SA_PROTO_TESTS}/head_log_capture.cpp
          ${SA_PROTO_TESTS}/head_layout_test.cpp
          ${SA_PROTO_TESTS}/head_validate_test.cpp
          ${SA_PROTO_TESTS}/head_sysid_test.cpp
  LIBS sa_proto
  INCLUDES ${SA_PROTO_TESTS})
sa_add_gtest(NAME codec_tests
  SOURCES ${SA_PROTO_TESTS}/codec_examples_test.cpp
          ${SA_PROTO_TESTS}/codec_literal_test.cpp
          ${SA_PROTO_TESTS}/codec_refusal_test.cpp
          ${SA_PROTO_TESTS}/codec_roundtrip_test.cpp
          ${SA_PROTO_TESTS}/codec_cmd_table_test.cpp
  LIBS sa_proto
  INCLUDES ${SA_PROTO_TESTS})

sa_add_bench(NAME codec_bench
  SOURCES ${SA_PROTO_DIR}/bench/codec_bench.cpp
  LIBS sa_proto)

# libFuzzer targets (clang only). Each compiles the library sources itself so
# that they carry the fuzzer's coverage instrumentation; the harness brings a
# silent log sink.
foreach(target fuzz_codec_record fuzz_codec_packet)
  sa_add_fuzz(NAME ${target}
    SOURCES ${SA_PROTO_DIR}/fuzz/${target}.cpp ${SA_PROTO_SOURCES}
    INCLUDES ${SA_PROTO_DIR}
    LIBS sa_paths sa_base
    CORPUS ${SA_PROTO_DIR}/fuzz/${target}_seeds)
endforeach()
if(SA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Rewrites the seed corpora fuzz/fuzz_codec_*_seeds after a change of the
  # records: make_codec_corpus common/src/util/fuzz
  add_executable(make_codec_corpus ${SA_PROTO_DIR}/fuzz/make_codec_corpus.cpp ${SA_PROTO_SOURCES})
  target_include_directories(make_codec_corpus PRIVATE ${SA_PROTO_DIR} ${SA_PROTO_TESTS})
  target_link_libraries(make_codec_corpus PRIVATE sa_paths sa_base)
endif()
