# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by the subsystem CMakeLists.

# vodude2r_library(NAME [SOURCES ...] [DEPS ...])
# A static library whose public include root is src/, so headers are
# included as "base/format.h", "platform/instance.h" and so on. Without
# SOURCES it takes every .cpp file below the calling folder except main.cpp,
# so that adding a file to a subsystem needs no edit here.
function(vodude2r_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vodude2r_test(NAME [SOURCES ...] [DEPS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable registered as one CTest test. Without SOURCES it
# takes every *_test.cpp file below the calling folder.
function(vodude2r_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # The programs keep caches, the punch archive and trash under the user's
  # home; a test that does not choose its own folders must not touch the
  # real one.
  set(home ${PROJECT_BINARY_DIR}/test-home/${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
                       "HOME=${home};XDG_CACHE_HOME=${home}/.cache;XDG_DATA_HOME=${home}/.local/share")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
