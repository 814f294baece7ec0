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
  set_property(GLOBAL APPEND PROPERTY HARBIX_ENGINES harbix_${name})
endfunction()

# Whether one link item or include folder of an engine's closure is, or comes from, wx.
function(_harbix_is_wx item kind out)
  set(found FALSE)
  if(kind STREQUAL "include")
    # Our own folders may sit anywhere, under any name; only what lies outside them counts.
    foreach(own IN ITEMS ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      string(FIND "${item}" "${own}" at)
      if(at EQUAL 0)
        set(item "")
      endif()
    endforeach()
    if(item MATCHES "(^|/)wx([-/]|$)")
      set(found TRUE)
    endif()
  else()
    if(NOT TARGET "${item}")
      get_filename_component(item "${item}" NAME)  # a library file or flag: its own name
    endif()
    string(TOLOWER "${item}" lower)
    if(lower MATCHES "wx")
      set(found TRUE)
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# harbix_check_engines(): once every target exists (the end of the top CMakeLists), fails the
# configuration when an engine library's link closure holds anything of wx: a target or a
# library whose name says wx, or wx's include folders handed on by a target. So an engine
# that links a ui target, the kit or wx itself, directly or through another library, does not
# build; the message names the chain of links that brings it.
function(harbix_check_engines)
  get_property(engines GLOBAL PROPERTY HARBIX_ENGINES)
  set(broken "")
  foreach(engine IN LISTS engines)
    set(queue ${engine})
    set(seen "")
    string(MAKE_C_IDENTIFIER "${engine}" id)
    set(chain_${id} ${engine})
    while(queue)
      list(POP_FRONT queue item)
      string(MAKE_C_IDENTIFIER "${item}" id)
      set(chain "${chain_${id}}")
      _harbix_is_wx("${item}" link wx)
      if(wx)
        list(APPEND broken "${engine}: ${chain}")
        continue()
      endif()
      if(NOT TARGET "${item}")
        continue()
      endif()
      set(includes "")
      set(links "")
      foreach(property IN ITEMS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
        get_target_property(values ${item} ${property})
        if(values)
          list(APPEND includes ${values})
        endif()
      endforeach()
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      set(properties INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
        list(APPEND properties LINK_LIBRARIES)
        get_target_property(values ${item} INCLUDE_DIRECTORIES)
        if(values)
          list(APPEND includes ${values})
        endif()
      endif()
      foreach(dir IN LISTS includes)
        _harbix_is_wx("${dir}" include wx)
        if(wx)
          list(APPEND broken "${engine}: ${chain} (its include folder ${dir})")
          break()
        endif()
      endforeach()
      foreach(property IN LISTS properties)
        get_target_property(values ${item} ${property})
        if(values)
          list(APPEND links ${values})
        endif()
      endforeach()
      foreach(link IN LISTS links)
        # Private links of static libraries are handed on as $<LINK_ONLY:...>; the markers
        # ::@(...) only say in which folder a link was made.
        if(link MATCHES "^\\$<LINK_ONLY:(.+)>$")
          set(link "${CMAKE_MATCH_1}")
        endif()
        if(link MATCHES "^::@" OR link IN_LIST seen)
          continue()
        endif()
        list(APPEND seen "${link}")
        string(MAKE_C_IDENTIFIER "${link}" id)
        set(chain_${id} "${chain} -> ${link}")
        list(APPEND queue "${link}")
      endforeach()
    endwhile()
  endforeach()
  if(broken)
    list(REMOVE_DUPLICATES broken)
    list(JOIN broken "\n  " lines)
    message(FATAL_ERROR "Engine libraries must not see wx, but these do:\n  ${lines}\n"
                        "Windows belong in the folder's ui/ target, on top of its engine.")
  endif()
endfunction()

# harbix_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [LAB_CASES <regex>] [PROPERTIES ...]): one
# GoogleTest binary <name>_test in bin/, its cases discovered by ctest when the tests run;
# PROPERTIES (key value pairs such as RUN_SERIAL TRUE) go to every case, LAB_CASES as below.
function(harbix_test name)
  cmake_parse_arguments(ARG "" "LAB_CASES" "SOURCES;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/gui_guard_on.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/no_sigpipe.cpp)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock harbix_options)
  target_include_directories(${name}_test PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # Function names in the frames that the GUI-thread guard prints when it stops a test.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${name}_test PRIVATE -rdynamic)
  endif()
  target_compile_definitions(${name}_test PRIVATE
    HARBIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HARBIX_TESTDATA_DIR="${HARBIX_TESTDATA_DIR}")
  target_precompile_headers(${name}_test PRIVATE <gtest/gtest.h> <string> <vector> <filesystem>)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  harbix_discover_tests(${name}_test LABELS ${labels} LAB_CASES "${ARG_LAB_CASES}" PROPERTIES ${ARG_PROPERTIES})
endfunction()

# harbix_discover_tests(<target> LABELS ... [LAB_CASES <regex>] [PROPERTIES ...]): ctest finds the
# binary's cases when the tests run; every case gets the labels and the properties, and the
# cases whose full names (Fixture.Test) match LAB_CASES, those that need the running lab in a
# binary whose other cases do not, get the label lab as well (so `-LE lab` leaves them out).
# Labels are a list, and a list cannot go through gtest_discover_tests' PROPERTIES (it reaches
# set_tests_properties split into words, so that every property after it pairs up wrongly and
# is lost): a script that ctest reads after the discovered cases gives them their labels.
function(harbix_discover_tests target)
  cmake_parse_arguments(ARG "" "LAB_CASES" "LABELS;PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ${ARG_PROPERTIES})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  set(lab_cases "")
  if(ARG_LAB_CASES)
    set(lab_cases "  foreach(case IN LISTS ${target}_TESTS)\n    if(case MATCHES [=[${ARG_LAB_CASES}]=])\n      set_tests_properties(\${case} PROPERTIES LABELS \"${ARG_LABELS};lab\")\n    endif()\n  endforeach()\n")
  endif()
  file(WRITE "${script}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n${lab_cases}endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Reference data shared with the rest of the project lives beside the repository.
if(NOT HARBIX_TESTDATA_DIR)
  get_filename_component(HARBIX_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata ABSOLUTE)
endif()
