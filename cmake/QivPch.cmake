# Precompiled Qt headers for the Qt-side libraries and test programs (not the
# SDK: it has no Qt). Two hosts build the headers once; every other target
# reuses them. gcc takes a precompiled header only when the options match
# (-Winvalid-pch says when it does not) and otherwise reads the header as
# text, so a mismatch costs time, never correctness.
option(QIV_PCH "Precompiled Qt headers for the Qt-side targets" ON)
if(NOT QIV_PCH)
  return()
endif()

add_library(qiv_pch_qt OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch_host.cpp)
target_link_libraries(qiv_pch_qt PRIVATE Qt5::Widgets)
target_precompile_headers(qiv_pch_qt PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/qt_pch.h>)

add_library(qiv_pch_qt_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch_host.cpp)
target_link_libraries(qiv_pch_qt_test PRIVATE Qt5::Widgets GTest::gtest)
target_include_directories(qiv_pch_qt_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch)
target_precompile_headers(qiv_pch_qt_test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch/qt_test_pch.h>)
# Built as the test code that takes it (tests/CMakeLists.txt).
target_compile_options(qiv_pch_qt_test PRIVATE ${QIV_TEST_OPT_FLAGS})

# qiv_use_qt_pch(TARGET... [TEST])
function(qiv_use_qt_pch)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  set(_host qiv_pch_qt)
  if(P_TEST)
    set(_host qiv_pch_qt_test)
  endif()
  foreach(_t IN LISTS P_UNPARSED_ARGUMENTS)
    if(TARGET ${_t})
      target_precompile_headers(${_t} REUSE_FROM ${_host})
      if(P_TEST)
        # A test program's moc output is nearly always empty (its Q_OBJECT
        # classes are in the .cpp and include their own .moc); loading the
        # precompiled header costs some 5 s of CPU on an empty source.
        get_target_property(_bin ${_t} BINARY_DIR)
        set_source_files_properties(${_bin}/${_t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${_t}
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

set(_qiv_qt_libs qiv_core qiv_cloud qiv_camera qiv_camera_glview qiv_camera_sessions qiv_camera_account
  qiv_widgets qiv_signin qiv_events qiv_tile qiv_shell qiv_devtools qiv_app)
qiv_use_qt_pch(${_qiv_qt_libs})
# Every Qt-side source still pays for loading the precompiled header (most of
# it page faults); the libraries are built a few sources per compiler run
# (QIV_UNITY, cmake/QivHelpers.cmake).
if(QIV_UNITY)
  foreach(_t IN LISTS _qiv_qt_libs)
    if(TARGET ${_t})
      set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
endif()
# Test programs of the Qt side, as qiv_test recorded them.
get_property(_qt_tests GLOBAL PROPERTY QIV_QT_SIDE_TESTS)
qiv_use_qt_pch(${_qt_tests} qiv_test_support_qt qiv_test_keychain qiv_signin_test_support qiv_zan_test_env
  qiv_camera_session_test_util TEST)
