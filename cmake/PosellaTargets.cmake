# Shared build settings: every Posella target links posella_warnings.
add_library(posella_warnings INTERFACE)
target_compile_options(posella_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  # Geometry must be bit-for-bit identical on every machine and build: no fused multiply-add
  # contraction, never fast-math.
  -ffp-contract=off -fno-fast-math)
if(POSELLA_WERROR)
  target_compile_options(posella_warnings INTERFACE -Werror)
endif()
if(POSELLA_FUZZ)
  # Instrument every library for coverage so the fuzzers see inside them; only the fuzz targets
  # link libFuzzer's main.
  target_compile_options(posella_warnings INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(posella_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(POSELLA_SANITIZE)
  target_compile_options(posella_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(posella_warnings INTERFACE -fsanitize=address,undefined)
endif()

# posella_library(NAME SOURCES ... DEPS ...): one library per source folder; its folder is the
# include root so that other folders include "recipe/gift_code.h".
function(posella_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC posella_warnings ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# posella_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable run by CTest.
# Tests that need a GL context carry the label "gl"; they run headless through EGL.
function(posella_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE posella_warnings ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    POSELLA_BINARY="${PROJECT_BINARY_DIR}/src/app/posella"
    POSELLA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Each property goes in only when it has a value: an empty LABELS would take the next
  # keyword as its label.
  set(properties "")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(POSELLA_SANITIZE)
    # Leaks that system libraries keep on purpose are named in one file; see the README.
    list(APPEND properties ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizer-leaks.supp:print_suppressions=0")
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(posella_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE posella_warnings ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

function(posella_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE posella_warnings ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY POSELLA_FUZZERS ${name})
endfunction()
