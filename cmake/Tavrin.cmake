# Build helpers shared by every subsystem.
#
#   tavrin_library(NAME DIRS <folders below src/> [EXCLUDE <files below src/>]
#                  [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
#     One static library per subsystem, made of every .cpp in the given folders but
#     the excluded ones (an executable's main, for instance).
#   tavrin_test_suite(NAME DIRS <folders below tests/> LIBS ... [SIGNAL_UNSAFE <gtest patterns>])
#     One test executable per subsystem and kind: files ending in PeerTests.cpp need a
#     real program from outside the project (label "peer"), E2ETests.cpp run the whole
#     process (label "e2e"), the rest are unit tests (label "unit").

set(TAVRIN_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")
set(TAVRIN_WARNINGS -Wall -Wextra -Werror)

# The version numbers live in the project() call alone; the runner, the executable's
# property list and the tests take them from here.
set(TAVRIN_VERSION_DEFINITIONS
  TAVRIN_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  TAVRIN_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  TAVRIN_VERSION_BUILD=${PROJECT_VERSION_PATCH}
  TAVRIN_VERSION_REVISION=${PROJECT_VERSION_TWEAK}
  TAVRIN_VERSION_TEXT="${PROJECT_VERSION}")

# Heavy boost headers that most translation units of a target include.
set(TAVRIN_PCH_HEADERS
  <boost/shared_ptr.hpp> <boost/make_shared.hpp> <boost/function.hpp>
  <boost/bind/bind.hpp> <boost/exception/all.hpp> <boost/system/error_code.hpp>
  <boost/thread/thread.hpp> <boost/optional.hpp> <string> <vector> <map>)

function(tavrin_library NAME)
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
    if(TAVRIN_PCH)
      target_precompile_headers(${NAME} PRIVATE ${TAVRIN_PCH_HEADERS} ${ARG_PCH})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${NAME})
  if(TAVRIN_HEADER_CHECK AND headers)
    tavrin_header_check(${NAME} ${headers})
  endif()
endfunction()

# Compiles each header of a library as the only include of a translation unit, so
# that a header that leans on what its includer happened to include first fails here.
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
  add_library(${LIB}_header_check OBJECT ${units})
  target_compile_options(${LIB}_header_check PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${LIB}_header_check PRIVATE ${LIB})
endfunction()

function(tavrin_test_suite NAME)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;SIGNAL_UNSAFE" ${ARGN})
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
      target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${TAVRIN_PCH_HEADERS})
    endif()
    if(ARG_SIGNAL_UNSAFE)
      # Tests that make signal-unsafe calls on purpose (crash handling) are labelled
      # "<kind>-signal-unsafe" (one label: a list does not survive the discovery), so
      # that "-L unit" still selects them and the thread sanitizer's run leaves them
      # out with "-LE signal-unsafe".
      string(REPLACE ";" ":" unsafe "${ARG_SIGNAL_UNSAFE}")
      gtest_discover_tests(${exe}
        TEST_FILTER "-${unsafe}"
        PROPERTIES LABELS ${kind}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST)
      gtest_discover_tests(${exe}
        TEST_FILTER "${unsafe}"
        PROPERTIES LABELS ${kind}-signal-unsafe
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST)
    else()
      gtest_discover_tests(${exe}
        PROPERTIES LABELS ${kind}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST)
    endif()
  endforeach()
endfunction()
