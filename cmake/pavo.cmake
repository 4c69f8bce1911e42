# One static library per source folder (or a few folders that belong
# together); sources are picked up by glob so adding a file needs no edit here.
function(pavo_library name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${L_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${d}/*.cpp ${CMAKE_SOURCE_DIR}/src/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # Folder not started yet: an interface target keeps dependents linkable.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    if(L_DEPS)
      target_link_libraries(${name} INTERFACE ${L_DEPS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
endfunction()

# Tests run their helper scripts (standard library only) under Debian's
# interpreter: a version manager's shim in front of python3 costs more to
# start than the script takes to run, and fixtures start hundreds of them.
find_program(PAVO_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PAVO_PYTHON)
  find_program(PAVO_PYTHON NAMES python3 REQUIRED)
endif()

# One GoogleTest executable per test folder, registered with CTest as
# PAVO_TEST_SHARDS shards. Test files keep their helpers in a
# namespace named after the file, so a unity build (CMAKE_UNITY_BUILD, what
# scripts/test uses) can put several of them into one translation unit.
function(pavo_test_folder name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PAVO_BINARY_DIR="${CMAKE_BINARY_DIR}" PAVO_PYTHON="${PAVO_PYTHON}")
  # GoogleTest alone is a hundred thousand lines in every test file.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <functional> <map> <memory> <string> <vector>)
  # A few processes per executable rather than one per test: under the
  # sanitizers starting a test process costs more than most tests do, and
  # GoogleTest's sharding still spreads each executable over the cores. Run
  # one test with the executable's --gtest_filter.
  math(EXPR last "${PAVO_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}/${shard} COMMAND ${name})
    set_tests_properties(${name}/${shard} PROPERTIES TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${PAVO_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
