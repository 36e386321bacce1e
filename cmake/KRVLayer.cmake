# Unity builds: each library and test program compiles its files in batches
# of KRV_UNITY_BATCH, one compiler run a batch, so the headers they share
# (Qt's above all, then GoogleTest's and the standard library's) are parsed
# once a batch instead of once a file: a cold build takes about half the
# time. KRV_UNITY=OFF compiles file by file.
option(KRV_UNITY "Compile each target's files in batches" ON)
set(KRV_UNITY_BATCH 8 CACHE STRING "Files a unity batch")
# Files that compile on their own: each has a file-scope helper whose name
# another file of the same target also gives to a helper of its own.
set(KRV_UNITY_ALONE
  app/reference/ImportSource.cpp
  app/reference/qvExportRTF.cpp
  engine/client/KRVClientMessages.cpp
  engine/client/KRVDataSetMessages.cpp
  engine/client/KRVLocalSession.cpp
  engine/disk/KRVDiskTable.cpp
  engine/disk/KRVDiskTableMessages.cpp
  engine/disk/KRVRollbackJournal.cpp
  engine/disk/KRVSystemDirectory.cpp
  engine/disk/crypto/KRVCipherRijndael.cpp
  engine/disk/crypto/KRVCipherSquare.cpp
  engine/disk/crypto/KRVCipherTwofish.cpp
  engine/disk/crypto/KRVDecUtil.cpp
  engine/sql/KRVAOGroupBy.cpp
  engine/sql/KRVAOJoin.cpp
  engine/sql/KRVAOUnion.cpp
  engine/sql/KRVDDLIndex.cpp
  engine/sql/KRVDDLTable.cpp
  engine/sql/KRVSQLMessages.cpp
  engine/storage/KRVBTreeRecordIndex.cpp
  engine/storage/KRVTableData.cpp
  engine/storage/KRVTableScans.cpp
  engine/storage/KRVTemporaryDatabase.cpp
  platform/dataset/KRVDataSource.cpp
  tests/app/claims/ClaimOriginalTest.cpp
  tests/app/claims/ClaimSaveFailureTest.cpp
  tests/app/claims/ClaimStoreTest.cpp
  tests/app/claims/CodesLoadTest.cpp
  tests/app/output/ECHStoredClaimTest.cpp
  tests/app/output/ECHWriterTest.cpp
  tests/app/output/HCFAReportTest.cpp
  tests/app/reference/qvExportHTMLTest.cpp
  tests/app/reference/qvExportQueryTest.cpp
  tests/app/shell/ModuleSwitchTest.cpp
  tests/engine/client/KRVCommitAnswerTest.cpp
  tests/engine/client/KRVDatabaseTest.cpp
  tests/engine/client/KRVMemoFilterTest.cpp
  tests/engine/client/KRVRefusedIndexChangeTest.cpp
  tests/engine/disk/KRVDiskBlobManagerTest.cpp
  tests/engine/disk/KRVDiskPageManagerTest.cpp
  tests/engine/disk/KRVDiskRecordManagerTest.cpp
  tests/engine/disk/KRVFileLengthTest.cpp
  tests/engine/disk/KRVJournalSpaceTest.cpp
  tests/engine/disk/KRVSystemDirectoryTest.cpp
  tests/engine/disk/KRVTableLocksTest.cpp
  tests/engine/sql/KRVAOJoinTest.cpp
  tests/engine/sql/KRVAOSetDifferentialTest.cpp
  tests/engine/sql/KRVAOTableTest.cpp
  tests/engine/sql/KRVAOTest.cpp
  tests/engine/sql/KRVDDLTableTest.cpp
  tests/engine/sql/KRVDateFunctionsTest.cpp
  tests/engine/sql/KRVExprAggregateTest.cpp
  tests/engine/sql/KRVExprArithTest.cpp
  tests/engine/sql/KRVExprCompareTest.cpp
  tests/engine/sql/KRVInsertKeysTest.cpp
  tests/engine/sql/KRVLexerTest.cpp
  tests/engine/sql/KRVSQLDataTest.cpp
  tests/engine/sql/KRVSQLLockWaitTest.cpp
  tests/engine/sql/KRVSQLStreamedSelectTest.cpp
  tests/engine/sql/KRVSQLUpdateTest.cpp
  tests/engine/storage/KRVTableScansTest.cpp
)

# krv_unity(<target> <sources...>): batches the target's files.
function(krv_unity target)
  if(NOT KRV_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KRV_UNITY_BATCH})
  # GCC warns of a class in an unnamed namespace used by one outside it only
  # outside the main file, where it means a header shared by several files;
  # in a batch every file is outside the main one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST KRV_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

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
    krv_unity(${target} ${srcs})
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
  krv_unity(${name} ${srcs})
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
    # The sanitizer build: the plugins' libraries with TLS loaded at start
    # (see KRV_STATIC_TLS_LIBS).
    if(KRV_STATIC_TLS_LIBS)
      target_link_libraries(${name} PRIVATE -Wl,--push-state,--no-as-needed ${KRV_STATIC_TLS_LIBS} -Wl,--pop-state)
    endif()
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
