# sa_add_gtest(NAME name SOURCES a.cpp ... LIBS lib ...
#              [INCLUDES dir ...] [DEFINITIONS NAME=value ...] [DEPENDS target ...]
#              [TIMEOUT seconds])
# One GoogleTest executable registered with CTest, test by test. INCLUDES and
# DEFINITIONS are private to the test; DEPENDS names targets (programs the
# test runs) that must be built first; TIMEOUT bounds each test (120 s).
include(GoogleTest)
# sa_keep_services(lib)
# Service classes register for their slot from a static initialiser, one line
# beside each class: "SA_REGISTER_SERVICE(Class, SLOT);" defines the C symbol
# SaServiceOf<Class>. Nothing refers to it, so a program linking the static
# library would leave the object out and the service would be missing without
# a word. This finds those lines in the library's sources and makes every
# program that links the library keep each symbol (a source with
# registrations is watched: editing it reconfigures the build; a registration
# in a source that had none is found when the build is next configured).
function(sa_keep_services lib)
  get_target_property(srcs ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    file(STRINGS ${path} lines REGEX "^SA_REGISTER_SERVICE\\([A-Za-z0-9_]+, ")
    if(lines)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    endif()
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^SA_REGISTER_SERVICE\\(([A-Za-z0-9_]+),.*" "\\1" cls "${line}")
      target_link_options(${lib} INTERFACE "LINKER:--undefined=SaServiceOf${cls}")
    endforeach()
  endforeach()
endfunction()

function(sa_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;INCLUDES;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)  # seconds per test; a test that waits on minute-long duties says more
  endif()
  if(NOT SA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# sa_add_bench(NAME name SOURCES a.cpp ... LIBS lib ...)
# A Google Benchmark program; not part of the test run.
function(sa_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT SA_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# sa_add_fuzz(NAME fuzz_name SOURCES a.cpp ... LIBS lib ... INCLUDES dir ... CORPUS dir)
# A libFuzzer target, built only with -DSA_FUZZ=ON and clang. Every target is
# listed in <build>/fuzz_targets.txt ("binary corpus-dir" per line), which
# scripts/run-fuzz.sh reads.
function(sa_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT SA_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY SA_FUZZ_LIST "$<TARGET_FILE:${F_NAME}> ${F_CORPUS}")
endfunction()
