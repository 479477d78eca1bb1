# The wrapper that runs a test program on an X server of its own (Xvfb on a
# free display number, ended with the program). Tests added with add_test
# rather than qiv_test put it in front of their command when they need X.
set(QIV_OWN_DISPLAY ${CMAKE_SOURCE_DIR}/tests/support/own-display)
# The wrapper that runs a test program with the clocks of a machine booted
# 30 s ago (qiv_test's YOUNG_CLOCK).
set(QIV_YOUNG_CLOCK ${CMAKE_SOURCE_DIR}/tests/support/young-clock)

# Unity builds: a target's sources compiled a few per compiler run (CMake's
# UNITY_BUILD, batches of 8), which saves parsing the same headers and
# generating the same inline code once per source. On for the libraries of
# the SDK, the platform layers and the Qt side, and for the test programs of
# more than one source. A source whose file-local names clash with another's
# is kept out with SKIP_UNITY_BUILD_INCLUSION and a reason.
option(QIV_UNITY "Build libraries and test programs a few sources per compiler run" ON)

# The scale of every give-up time of the tests (tests/support/TestTime.h): the
# tests' own deadlines read QIV_TEST_TIME_SCALE when they run, and the ctest
# time-outs, fixed here, take the same factor, so that a program that waits
# longer is not ended by ctest first. Taken from the environment at configure
# time when set there (scripts/test sets it), else kept from the cache; 1 by
# default. Every test gets the configured value in its environment.
if(DEFINED ENV{QIV_TEST_TIME_SCALE} AND NOT "$ENV{QIV_TEST_TIME_SCALE}" STREQUAL "")
  set(QIV_TEST_TIME_SCALE "$ENV{QIV_TEST_TIME_SCALE}" CACHE STRING "Factor of every test give-up time and ctest time-out" FORCE)
else()
  set(QIV_TEST_TIME_SCALE 1 CACHE STRING "Factor of every test give-up time and ctest time-out")
endif()
if(NOT QIV_TEST_TIME_SCALE MATCHES "^[0-9]+(\\.[0-9]+)?$" OR QIV_TEST_TIME_SCALE EQUAL 0)
  message(FATAL_ERROR "QIV_TEST_TIME_SCALE must be a positive number, not '${QIV_TEST_TIME_SCALE}'")
endif()

# qiv_scaled_seconds(VAR): VAR (whole seconds) times QIV_TEST_TIME_SCALE,
# rounded up (the scale may have a fraction; CMake's arithmetic has none).
function(qiv_scaled_seconds var)
  string(REGEX MATCH "^([0-9]+)(\\.([0-9]*))?$" _m "${QIV_TEST_TIME_SCALE}")
  set(_int ${CMAKE_MATCH_1})
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _frac)
  math(EXPR _v "(${${var}} * (${_int} * 1000 + 1${_frac} - 1000) + 999) / 1000")
  set(${var} ${_v} PARENT_SCOPE)
endfunction()

# qiv_test(NAME SOURCES ... LIBS ... [LABELS ...] [QT] [OWN_DISPLAY] [YOUNG_CLOCK] [YOUNG_CLOCK_ONLY filter]
#          [TIMEOUT s] [ENV ...])
#   One GoogleTest program, one ctest entry. QT tests get a QApplication from
#   tests/support/qt_test_main.cpp and run offscreen unless they set otherwise.
#   OWN_DISPLAY (implied by ENV "QT_QPA_PLATFORM=xcb"): the program runs on an
#   X server of its own, so it never sees another test's windows or pointer.
#   YOUNG_CLOCK: for a program whose tests set a monotonic clock (the SDK's
#   or a tile's); a second entry, NAME_young_clock, runs it whole once more
#   with the clocks of a machine booted 30 s ago (tests/support/young-clock),
#   so that a clock that starts at a fixed reading or goes back when handed
#   over to real time fails on any machine, not only on one just started.
#   It is skipped, saying why, where no time namespace can be made.
#   YOUNG_CLOCK_ONLY filter: the same for the tests of the GoogleTest filter
#   only, where the program's other tests never set a clock and cost much
#   (media made with ffmpeg).
function(qiv_test name)
  cmake_parse_arguments(T "QT;OWN_DISPLAY;YOUNG_CLOCK" "TIMEOUT;YOUNG_CLOCK_ONLY" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  set(_young_args)
  if(T_YOUNG_CLOCK_ONLY)
    set(T_YOUNG_CLOCK ON)
    set(_young_args "--gtest_filter=${T_YOUNG_CLOCK_ONLY}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  qiv_unity_if_several(${name})
  qiv_autogen_only_if_needed(${name})
  if(T_QT)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:qiv_test_main_qt>)
    target_link_libraries(${name} PRIVATE ${T_LIBS} qiv_test_support_qt GTest::gtest GTest::gmock Qt5::Widgets Qt5::Test)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} qiv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  # Application-side tests never use the program's own keychain items.
  if(TARGET qiv_test_keychain AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/(QuellixClientSDK|platform)(/|$)")
    target_link_libraries(${name} PRIVATE qiv_test_keychain)
    # Takes the precompiled Qt headers (cmake/QivPch.cmake).
    set_property(GLOBAL APPEND PROPERTY QIV_QT_SIDE_TESTS ${name})
  elseif(NOT T_QT)
    # Takes the precompiled GoogleTest header (tests/CMakeLists.txt).
    set_property(GLOBAL APPEND PROPERTY QIV_SDK_SIDE_TESTS ${name})
  endif()
  if("QT_QPA_PLATFORM=xcb" IN_LIST T_ENV)
    set(T_OWN_DISPLAY ON)
  endif()
  set(_tests ${name})
  if(T_YOUNG_CLOCK)
    list(APPEND _tests ${name}_young_clock)
  endif()
  if(T_OWN_DISPLAY)
    add_test(NAME ${name} COMMAND ${QIV_OWN_DISPLAY} $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS display)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(T_YOUNG_CLOCK)
    # The X server, if any, starts inside the namespace too.
    if(T_OWN_DISPLAY)
      add_test(NAME ${name}_young_clock
        COMMAND ${QIV_YOUNG_CLOCK} ${QIV_OWN_DISPLAY} $<TARGET_FILE:${name}> ${_young_args})
    else()
      add_test(NAME ${name}_young_clock COMMAND ${QIV_YOUNG_CLOCK} $<TARGET_FILE:${name}> ${_young_args})
    endif()
    set_tests_properties(${name}_young_clock PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(QIV_TSAN)
    # ThreadSanitizer runs code several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  elseif(QIV_SANITIZE)
    # So does AddressSanitizer, if less; on a loaded 2-core machine this is
    # the difference between a slow pass and a time-out.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
  endif()
  qiv_scaled_seconds(T_TIMEOUT)
  set(_env
    "QT_QPA_PLATFORM=offscreen"
    "QIV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "QIV_FIXTURES_DIR=${CMAKE_SOURCE_DIR}/tests/fixtures"
    "QIV_PYTHON=/usr/bin/python3"
    "QIV_TEST_TIMEOUT=${T_TIMEOUT}"
    "QIV_TEST_TIME_SCALE=${QIV_TEST_TIME_SCALE}"
    # A broken lock rule ends a test at once, naming the place
    # (common/LockCheck.h); the program as users run it only logs it.
    "QIV_LOCK_CHECK=abort"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=second_deadlock_stack=1:history_size=4:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
    ${T_ENV})
  set(_labels ${T_LABELS})
  if(QIV_SANITIZE)
    list(APPEND _labels sanitize)
  endif()
  if(QIV_TSAN)
    list(APPEND _labels tsan)
  endif()
  set_tests_properties(${_tests} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}" LABELS "${_labels}")
  qiv_test_cost(${name})
  if(T_YOUNG_CLOCK AND NOT T_YOUNG_CLOCK_ONLY AND DEFINED QIV_TEST_SECONDS_${name})
    set_tests_properties(${name}_young_clock PROPERTIES COST ${QIV_TEST_SECONDS_${name}})
  endif()
endfunction()

# qiv_autogen_only_if_needed(TARGET): moc, uic and rcc off for a target none
# of whose sources so far (nor the headers of the same name beside them)
# declares a Q_OBJECT, Q_GADGET or Q_NAMESPACE or is a .ui or .qrc file. Most
# test programs have none; each autogen step still costs some 0.4 CPU-s (a
# compiler run for moc's predefined macros, an empty source compiled).
function(qiv_autogen_only_if_needed target)
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_srcdir ${target} SOURCE_DIR)
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "\\.(ui|qrc)$")
      return()
    elseif(_s MATCHES "^\\$<")
      continue()  # objects of another target, which has its own autogen
    endif()
    get_filename_component(_p ${_s} ABSOLUTE BASE_DIR ${_srcdir})
    get_filename_component(_dir ${_p} DIRECTORY)
    get_filename_component(_base ${_p} NAME_WLE)
    foreach(_f ${_p} ${_dir}/${_base}.h)
      if(EXISTS ${_f})
        file(STRINGS ${_f} _hit REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
        if(_hit)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# qiv_test_cost(TEST): the test's ctest COST from its run time in
# tests/test_seconds.cmake, if listed there, so that a parallel run on a
# fresh clone starts the long tests first and does not end waiting on one.
# Tests added with add_test rather than qiv_test call it themselves.
function(qiv_test_cost name)
  if(DEFINED QIV_TEST_SECONDS_${name})
    set_tests_properties(${name} PROPERTIES COST ${QIV_TEST_SECONDS_${name}})
  endif()
endfunction()

# qiv_lock_check_tests_here(): every test of the current folder that was
# added with add_test rather than qiv_test, and whose environment does not
# have it yet, gets QIV_LOCK_CHECK=abort, as qiv_test gives its own: a broken
# lock rule ends any test at once. Called at the end of such a folder's
# CMakeLists.txt (test properties can only be set in the folder of the test);
# tests_lock_check_test checks that no test was left out.
function(qiv_lock_check_tests_here)
  get_directory_property(_tests TESTS)
  foreach(_t IN LISTS _tests)
    get_test_property(${_t} ENVIRONMENT _env)
    if(NOT _env MATCHES "(^|;)QIV_LOCK_CHECK=abort(;|$)")
      set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT "QIV_LOCK_CHECK=abort")
    endif()
  endforeach()
endfunction()

# qiv_unity_if_several(TARGET): unity build for TARGET when it has more than
# one C++ source file so far.
function(qiv_unity_if_several target)
  if(NOT QIV_UNITY)
    return()
  endif()
  get_target_property(_srcs ${target} SOURCES)
  set(_n 0)
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "\\.(cpp|cc|cxx)$")
      math(EXPR _n "${_n} + 1")
    endif()
  endforeach()
  if(_n GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# qiv_fuzzer(NAME SOURCES ... LIBS ... [DICT file] [SECONDS n])
#   A libFuzzer target, built only with QIV_FUZZ; ctest runs it for a few seconds
#   (label "fuzz", 3 s unless SECONDS) from a scratch copy of its seed corpus
#   tests/fixtures/fuzz/NAME/ (required, never written). DICT names a
#   dictionary file under tests/fixtures/fuzz/.
function(qiv_fuzzer name)
  if(NOT QIV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 3)
  endif()
  set(_seeds ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz/${name})
  file(GLOB _seed_files ${_seeds}/*)
  if(NOT _seed_files)
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in ${_seeds}")
  endif()
  add_executable(${name} ${F_SOURCES})
  qiv_unity_if_several(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  if(QIV_TEST_OPT_FLAGS)
    # Built as the product, whatever QIV_TEST_OPT says: a fuzz run is a fixed
    # time, and its code, often the product's own sources, runs all of it.
    target_compile_options(${name} PRIVATE ${QIV_PRODUCT_OPT})
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(_args -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=20)
  if(F_DICT)
    set(_dict ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz/${F_DICT})
    if(NOT EXISTS ${_dict})
      message(FATAL_ERROR "fuzz target ${name}: no dictionary ${_dict}")
    endif()
    list(APPEND _args -dict=${_dict})
  endif()
  # Each run works on a fresh scratch copy of the seeds (tests/support/run-fuzzer).
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-fuzzer $<TARGET_FILE:${name}> ${_seeds} ${_args})
  set(_timeout 120)
  qiv_scaled_seconds(_timeout)
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT ${_timeout}
    ENVIRONMENT "QIV_LOCK_CHECK=abort;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# SDK-side code is built with the SDK's instrumentation when fuzzing, so every
# static library gets -fsanitize=fuzzer-no-link there.
if(QIV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# qiv_sdk_component(NAME SOURCES ... [LIBS ...])
#   One static library of the SDK; the SDK root is its public include folder
#   (#include "common/ZanLog.h"). Built with debug information (the SDK is
#   delivered so) unless QIV_DEBUG_INFO asks for less.
function(qiv_sdk_component name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${C_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/QuellixClientSDK)
  qiv_unity_if_several(${name})
  target_link_libraries(${name} PUBLIC ${C_LIBS})
  target_compile_options(${name} PRIVATE ${QIV_DEBUG_FLAG})
  set_property(GLOBAL APPEND PROPERTY QIV_SDK_LIBS ${name})
endfunction()

# QIV_TEST_OPT (e.g. -O1): the optimisation of the test code (everything
# built under tests/ but the fuzz targets) in optimised builds, in place of
# the build type's. The test programs spend their time waiting on the code
# they test, whose libraries keep the build type's level. -O1 compiles a test
# source in about a fifth less time than -O2 (scripts/test's gcc tree); with
# clang under the sanitizers, whose instrumented code the optimiser and code
# generator spend most of a source's time on, -O0 compiles in half the time
# of -O1 or less, and the tests took about the same CPU time (scripts/test's
# ASan+UBSan tree: its test sources 141 CPU-s instead of 306, its tests 305
# CPU-s against 307; its TSan tree: 84 instead of 190, and 283 against 271).
# Sources of the product built into a test program itself take the test
# level too: the test programs' shared precompiled header is built at it, and
# gcc 12 crashes (internal compiler error in IPA) on an -O2 source that takes
# an -O1 header. Empty: test code built as the product.
set(QIV_TEST_OPT "" CACHE STRING "Optimisation of the test code in optimised builds (empty: as the product)")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _qiv_cfg)
string(REGEX MATCH "(^| )-O[^ ]*" QIV_PRODUCT_OPT "${CMAKE_CXX_FLAGS_${_qiv_cfg}}")
string(STRIP "${QIV_PRODUCT_OPT}" QIV_PRODUCT_OPT)
set(QIV_TEST_OPT_FLAGS "")
if(QIV_PRODUCT_OPT AND QIV_TEST_OPT)
  set(QIV_TEST_OPT_FLAGS ${QIV_TEST_OPT})
endif()
