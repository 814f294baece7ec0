# Project-wide compile settings and the two target kinds: engine libraries (never see wx)
# and test binaries (one per library).

add_library(harbix_options INTERFACE)
target_compile_options(harbix_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(HARBIX_WERROR)
  target_compile_options(harbix_options INTERFACE -Werror)
endif()

if(HARBIX_SANITIZE STREQUAL "address")
  target_compile_options(harbix_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(harbix_options INTERFACE -fsanitize=address,undefined)
elseif(HARBIX_SANITIZE STREQUAL "thread")
  target_compile_options(harbix_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(harbix_options INTERFACE -fsanitize=thread)
elseif(NOT HARBIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HARBIX_SANITIZE must be empty, address or thread, not '${HARBIX_SANITIZE}'")
endif()

# In the fuzz build the libraries carry libFuzzer's coverage hooks too: without them the
# fuzzer sees only its own source file and cannot steer into the parsers it calls.
if(HARBIX_FUZZ)
  target_compile_options(harbix_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# harbix_engine(<folder> SOURCES ... [DEPS ...]): the wx-free library of one src/ folder,
# target harbix_<folder>, includes rooted at src/ ("app/settings.h").
function(harbix_engine name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(harbix_${name} STATIC ${ARG_SOURCES})
  target_include_directories(harbix_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(harbix_${name} PUBLIC harbix_options ${ARG_DEPS})
endfunction()

# harbix_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): one GoogleTest binary <name>_test in bin/,
# its cases discovered by ctest when the tests run.
function(harbix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock harbix_options)
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name}_test PRIVATE
    HARBIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HARBIX_TESTDATA_DIR="${HARBIX_TESTDATA_DIR}")
  target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h> <string> <vector> <filesystem>)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# Reference data shared with the rest of the project lives beside the repository.
if(NOT HARBIX_TESTDATA_DIR)
  get_filename_component(HARBIX_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata ABSOLUTE)
endif()
