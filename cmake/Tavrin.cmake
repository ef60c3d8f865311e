# Build helpers shared by every subsystem.
#
#   tavrin_library(NAME DIRS <folders below src/> [EXCLUDE <files below src/>]
#                  [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#     One static library per subsystem, made of every .cpp in the given folders but
#     the excluded ones (an executable's main, for instance).
#     Every library shares one of two precompiled headers (REUSE_FROM): the core set,
#     or the core set with boost.asio for the I/O runtime and whatever builds on it.
#   tavrin_test_suite(NAME DIRS <folders below tests/> LIBS ... [SIGNAL_UNSAFE <gtest patterns>])
#     One test executable per subsystem and kind: files ending in PeerTests.cpp need a
#     real program from outside the project (label "peer"), E2ETests.cpp run the whole
#     process (label "e2e"), the rest are unit tests (label "unit"). The test
#     executables share one precompiled header of their own. Their tests run many
#     to a process (tavrin_discover_tests); SIGNAL_UNSAFE names those that make
#     signal-unsafe calls on purpose, which run alone with the label "<kind>-signal-unsafe".
#   header_check (target, not part of "all"): compiles each public header on its own.

set(TAVRIN_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")
# Warnings are errors in CI (which sets CI=true) and wherever TAVRIN_WERROR is on.
option(TAVRIN_WERROR "Treat compiler warnings as errors" OFF)
if("$ENV{CI}" STREQUAL "true")
  set(TAVRIN_WERROR ON CACHE BOOL "Treat compiler warnings as errors" FORCE)
endif()
set(TAVRIN_WARNINGS -Wall -Wextra)
if(TAVRIN_WERROR)
  list(APPEND TAVRIN_WARNINGS -Werror)
endif()

# The version numbers live in the project() call alone; the runner, the executable's
# property list and the tests read them from this generated header
# ("Runner/VersionNumbers.h", on the include path of TavrinRunner and its users). A
# header rather than compile definitions, so that every target keeps the same
# definitions and can share a precompiled header.
set(TAVRIN_VERSION_INCLUDE_DIR "${PROJECT_BINARY_DIR}/version")
configure_file("${CMAKE_CURRENT_LIST_DIR}/VersionNumbers.h.in"
  "${TAVRIN_VERSION_INCLUDE_DIR}/Runner/VersionNumbers.h" @ONLY)

# Heavy boost headers that most translation units include. The libraries share one
# precompiled header of them (two with boost.asio, which only the runtime and the
# libraries above it use), the test executables another: each is made once, by a
# target of one empty source that carries the same flags and definitions as the
# targets that reuse it.
set(TAVRIN_PCH_HEADERS
  <boost/shared_ptr.hpp> <boost/make_shared.hpp> <boost/function.hpp>
  <boost/bind/bind.hpp> <boost/exception/all.hpp> <boost/system/error_code.hpp>
  <boost/thread/thread.hpp> <boost/optional.hpp> <boost/noncopyable.hpp>
  <boost/filesystem/path.hpp> <string> <vector> <map>)
set(TAVRIN_PCH_ASIO_HEADERS
  <boost/asio/io_service.hpp> <boost/asio/error.hpp> <boost/asio/buffer.hpp>
  <boost/asio/post.hpp> <boost/asio/read.hpp> <boost/asio/write.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/steady_timer.hpp>)

# The libraries that link the runtime (directly or through another) take the
# asio header; the rest the core one.
set_property(GLOBAL PROPERTY TAVRIN_ASIO_LIBRARIES TavrinIO)

function(tavrin_pch_owner NAME)
  set(unit "${CMAKE_BINARY_DIR}/pch/${NAME}.cpp")
  if(NOT EXISTS "${unit}")
    file(WRITE "${unit}" "// Makes the shared precompiled header; nothing else.\n")
  endif()
  add_library(${NAME} OBJECT "${unit}")
  target_compile_options(${NAME} PRIVATE ${TAVRIN_WARNINGS})
  target_precompile_headers(${NAME} PRIVATE ${ARGN})
endfunction()

if(TAVRIN_PCH)
  tavrin_pch_owner(tavrin_pch_core ${TAVRIN_PCH_HEADERS})
  target_link_libraries(tavrin_pch_core PRIVATE tavrin_boost)
  tavrin_pch_owner(tavrin_pch_asio ${TAVRIN_PCH_HEADERS} ${TAVRIN_PCH_ASIO_HEADERS})
  target_link_libraries(tavrin_pch_asio PRIVATE tavrin_boost)
endif()

function(tavrin_use_pch NAME)
  if(NOT TAVRIN_PCH)
    return()
  endif()
  get_property(asio_libraries GLOBAL PROPERTY TAVRIN_ASIO_LIBRARIES)
  set(owner tavrin_pch_core)
  foreach(dep IN LISTS ARGN)
    if(dep IN_LIST asio_libraries)
      set(owner tavrin_pch_asio)
    endif()
  endforeach()
  if(NAME IN_LIST asio_libraries)
    set(owner tavrin_pch_asio)
  endif()
  if(owner STREQUAL "tavrin_pch_asio")
    set_property(GLOBAL APPEND PROPERTY TAVRIN_ASIO_LIBRARIES ${NAME})
  endif()
  target_precompile_headers(${NAME} REUSE_FROM ${owner})
endfunction()

function(tavrin_library NAME)
  # PCH (headers) is still accepted and ignored: the shared headers serve every library.
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;PUBLIC_DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  set(sources)
  set(headers)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${TAVRIN_SRC_ROOT}/${dir}/*.cpp")
    file(GLOB dir_headers CONFIGURE_DEPENDS "${TAVRIN_SRC_ROOT}/${dir}/*.h")
    list(APPEND sources ${dir_sources})
    list(APPEND headers ${dir_headers})
  endforeach()
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${TAVRIN_SRC_ROOT}/${file}")
  endforeach()
  if(NOT sources)
    # A subsystem of headers alone (so far).
    add_library(${NAME} INTERFACE ${headers})
    target_include_directories(${NAME} INTERFACE "${TAVRIN_SRC_ROOT}")
    target_link_libraries(${NAME} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  else()
    add_library(${NAME} STATIC ${sources} ${headers})
    target_include_directories(${NAME} PUBLIC "${TAVRIN_SRC_ROOT}")
    target_compile_options(${NAME} PRIVATE ${TAVRIN_WARNINGS})
    target_link_libraries(${NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tavrin_use_pch(${NAME} ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${NAME})
  if(TAVRIN_HEADER_CHECK AND headers)
    tavrin_header_check(${NAME} ${headers})
  endif()
endfunction()

# Compiles each header of a library as the only include of a translation unit, so
# that a header that leans on what its includer happened to include first fails here.
# Not part of "all": scripts/test builds the header_check target once.
if(TAVRIN_HEADER_CHECK AND NOT TARGET header_check)
  add_custom_target(header_check)
endif()
function(tavrin_header_check LIB)
  set(units)
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH rel "${TAVRIN_SRC_ROOT}" "${header}")
    string(MAKE_C_IDENTIFIER "${rel}" id)
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.cpp")
    set(content "#include \"${rel}\"\n")
    if(EXISTS "${unit}")
      file(READ "${unit}" old)
    else()
      set(old "")
    endif()
    if(NOT old STREQUAL content)
      file(WRITE "${unit}" "${content}")
    endif()
    list(APPEND units "${unit}")
  endforeach()
  add_library(${LIB}_header_check OBJECT EXCLUDE_FROM_ALL ${units})
  target_compile_options(${LIB}_header_check PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${LIB}_header_check PRIVATE ${LIB})
  add_dependencies(header_check ${LIB}_header_check)
endfunction()

# TIMEOUT: seconds one test of the suite may run, where its tests take longer than
# TAVRIN_TEST_TIMEOUT allows (the longer of the two holds).
function(tavrin_test_suite NAME)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DIRS;LIBS;SIGNAL_UNSAFE" ${ARGN})
  set(unit_sources)
  set(peer_sources)
  set(e2e_sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    foreach(src IN LISTS dir_sources)
      if(src MATCHES "PeerTests\\.cpp$")
        list(APPEND peer_sources ${src})
      elseif(src MATCHES "E2ETests\\.cpp$")
        list(APPEND e2e_sources ${src})
      else()
        list(APPEND unit_sources ${src})
      endif()
    endforeach()
  endforeach()
  foreach(kind unit peer e2e)
    if(NOT ${kind}_sources)
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe ${NAME}Tests)
    elseif(kind STREQUAL "peer")
      set(exe ${NAME}PeerTests)
    else()
      set(exe ${NAME}E2ETests)
    endif()
    add_executable(${exe} ${${kind}_sources})
    target_compile_options(${exe} PRIVATE ${TAVRIN_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} tavrin_test_support GTest::gmock GTest::gtest_main)
    target_link_options(${exe} PRIVATE -rdynamic)
    if(TAVRIN_PCH)
      if(NOT TARGET tavrin_pch_tests)
        tavrin_pch_owner(tavrin_pch_tests <gtest/gtest.h> <gmock/gmock.h>
          ${TAVRIN_PCH_HEADERS} ${TAVRIN_PCH_ASIO_HEADERS})
        target_link_libraries(tavrin_pch_tests PRIVATE tavrin_boost GTest::gmock GTest::gtest)
      endif()
      target_precompile_headers(${exe} REUSE_FROM tavrin_pch_tests)
    endif()
    tavrin_discover_tests(${exe} ${kind} SIGNAL_UNSAFE ${ARG_SIGNAL_UNSAFE} TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# Registers the tests of a test executable with ctest when ctest starts (the list is
# made again whenever the executable is newer). Starting an executable under the
# sanitizers takes longer than most tests, so the tests run in shards of a few to a
# process: about TAVRIN_TESTS_PER_SHARD unit tests, TAVRIN_PEER_TESTS_PER_SHARD peer
# tests (fewer: each takes seconds with its programs, and they gain from running side
# by side); 0 runs each test in a process of its own. An e2e test spends its seconds
# in the corvath processes it starts, not in starting its own executable, so e2e
# tests keep a process each, side by side. Each test keeps a ctest test of its own
# name and label; a sharded one reports what its shard recorded. Death tests and
# SIGNAL_UNSAFE tests (labelled "<kind>-signal-unsafe", one label: "-L unit" still
# selects them and "-LE signal-unsafe" leaves them out) run one to a process.
# cmake/discover_test_shards.py tells the rest.
set(TAVRIN_TESTS_PER_SHARD 40 CACHE STRING "About how many unit tests one process runs (0: one)")
set(TAVRIN_PEER_TESTS_PER_SHARD 4 CACHE STRING "About how many peer tests one process runs (0: one)")
set(TAVRIN_TEST_TIMEOUT 300 CACHE STRING "Seconds one test may run")
set(TAVRIN_TEST_SHARD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}")
function(tavrin_discover_tests EXE KIND)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SIGNAL_UNSAFE" ${ARGN})
  string(REPLACE ";" ":" unsafe "${ARG_SIGNAL_UNSAFE}")
  set(timeout ${TAVRIN_TEST_TIMEOUT})
  if(ARG_TIMEOUT AND ARG_TIMEOUT GREATER timeout)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(per_shard 0)
  if(KIND STREQUAL "unit")
    set(per_shard ${TAVRIN_TESTS_PER_SHARD})
  elseif(KIND STREQUAL "peer")
    set(per_shard ${TAVRIN_PEER_TESTS_PER_SHARD})
  endif()
  set(exe_file "$<TARGET_FILE:${EXE}>")
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${EXE}_tests.cmake")
  set(discover "${TAVRIN_TEST_SHARD_SCRIPTS}/discover_test_shards.py")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${EXE}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
if(EXISTS [==[${exe_file}]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${exe_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${discover}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    execute_process(COMMAND [==[${Python3_EXECUTABLE}]==] [==[${discover}]==]
      --executable [==[${exe_file}]==] --kind ${KIND} --output [==[${tests_file}]==]
      --results [==[${CMAKE_CURRENT_BINARY_DIR}/shards]==]
      --runner [==[${TAVRIN_TEST_SHARD_SCRIPTS}/run_test_shard.py]==]
      --result-check [==[${TAVRIN_TEST_SHARD_SCRIPTS}/test_shard_result.sh]==]
      --python [==[${Python3_EXECUTABLE}]==] --signal-unsafe [==[${unsafe}]==]
      --tests-per-shard ${per_shard} --test-timeout ${timeout}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR [==[Listing the tests of ${exe_file} failed]==])
    endif()
  endif()
  include([==[${tests_file}]==])
else()
  add_test(${EXE}_NOT_BUILT ${EXE}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
