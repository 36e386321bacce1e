# krv_layer(<target> DEPS <libs...> [EXCLUDE <subfolders...>])
# One static library per folder, made of every .cpp in it (subfolders included,
# except those named in EXCLUDE, which are libraries of their own).
# A layer with no sources yet becomes an interface library, so upper layers
# can already name it.
function(krv_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    krv_sanitize(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# krv_test(<name> DIR <folder under tests/> DEPS <libs...> [EXCLUDE <subfolders...>])
# One GoogleTest program per test folder, made of every .cpp in it (subfolders
# in EXCLUDE left to programs of their own), with the shared main that starts
# and stops the engine's modules, linked with the tests' support library
# (tests/support) and, when it is a Qt program, its Qt part.
function(krv_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/KRVTestMain.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE krv_test_support ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  # The test files themselves run little code of their own: -O1 builds them
  # in about half the time of -O2 (the libraries they test keep -O2).
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  # A program testing the SQL engine or a layer above it also gets the
  # scratch database with its SQL helpers.
  if(ARG_DEPS MATCHES "krv_(sql|client|app)")
    target_link_libraries(${name} PRIVATE krv_test_support_sql)
  endif()
  # A Qt test program also gets the tests' Qt support (its QApplication).
  if("Qt6::Test" IN_LIST ARG_DEPS)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,krv_test_support_qt>")
  endif()
  # Every test is its own ctest entry (ctest -N lists them, ctest -R picks
  # them), named <program>.<suite>.<test>.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 900
      ENVIRONMENT "KRV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
