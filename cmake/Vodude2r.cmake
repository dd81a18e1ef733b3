# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by the subsystem CMakeLists.

# vodude2r_library(NAME [SOURCES ...] [DEPS ...])
# A static library of the folder src/NAME. Headers are included as
# "base/format.h", "platform/instance.h" and so on, but a library sees only
# its own headers and the public headers of the libraries it links: its
# public headers (every header of the folder outside a "detail" or "*_detail"
# subfolder) are linked into build/include/public/NAME, its own folder into
# build/include/private/NAME, and src/ itself is no include root. Reaching
# into another library, or into its detail headers, fails to compile.
# Without SOURCES it takes every .cpp file below the calling folder except
# main.cpp, so that adding a file to a subsystem needs no edit here.
function(vodude2r_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})

  set(folder ${PROJECT_SOURCE_DIR}/src/${name})
  set(public ${PROJECT_BINARY_DIR}/include/public/${name})
  set(private ${PROJECT_BINARY_DIR}/include/private/${name})
  file(REMOVE_RECURSE ${public} ${private})
  file(MAKE_DIRECTORY ${private})
  file(CREATE_LINK ${folder} ${private}/${name} SYMBOLIC)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "(^|/)([^/]*_)?detail/")
  foreach(header IN LISTS headers)
    get_filename_component(dir ${public}/${name}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${folder}/${header} ${public}/${name}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PRIVATE ${private} PUBLIC ${public})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vodude2r_white_box(TARGET)
# Tests, benchmarks, fuzz entry points and the stand-in tools may look
# inside the libraries (detail headers included).
function(vodude2r_white_box target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()

# vodude2r_test(NAME [SOURCES ...] [DEPS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable registered as one CTest test. Without SOURCES it
# takes every *_test.cpp file below the calling folder.
function(vodude2r_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  # private_home.cpp points HOME and the XDG folders at a private folder
  # before any test runs, so that a binary run by hand never touches the
  # real home.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/private_home.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  vodude2r_white_box(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vodude2r_read_layers(OUT FILE)
# The subsystems in layer order, lowest first: the first word of each line
# of the first code block under "## Layers" in FILE (docs/architecture.md),
# so that the document and the build keep one table.
function(vodude2r_read_layers out file)
  file(STRINGS ${file} lines)
  set(state before)
  set(layers)
  foreach(line IN LISTS lines)
    if(state STREQUAL before AND line STREQUAL "## Layers")
      set(state section)
    elseif(state STREQUAL section AND line MATCHES "^```")
      set(state table)
    elseif(state STREQUAL table)
      if(line MATCHES "^```")
        break()
      endif()
      if(NOT line MATCHES "^([a-z0-9_]+)( |$)")
        message(FATAL_ERROR "${file}: a line of the layer table names no library: \"${line}\"")
      endif()
      list(APPEND layers ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT layers)
    message(FATAL_ERROR "${file}: no layer table under \"## Layers\"")
  endif()
  set(${out} ${layers} PARENT_SCOPE)
endfunction()

# vodude2r_check_layers(LAYERS_VAR)
# Each subsystem library links only libraries of lower layers (earlier in
# the list); a link to its own or a higher layer stops the configuration.
function(vodude2r_check_layers layers_var)
  set(layers ${${layers_var}})
  foreach(lib IN LISTS layers)
    list(FIND layers ${lib} own)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(NOT deps)
      continue()
    endif()
    foreach(dep IN LISTS deps)
      list(FIND layers "${dep}" theirs)
      if(theirs GREATER_EQUAL own)
        message(FATAL_ERROR "Layer check: ${lib} links ${dep}, which is not a lower layer "
                            "(the order is the table in docs/architecture.md)")
      endif()
    endforeach()
  endforeach()
endfunction()
