# Shared compile configuration and helpers for libraries, tests, fuzzers and
# benchmarks. Every target links velkora_compile_config.
#
# Layers are enforced, not only drawn: no target sees the source root. Each
# library exposes only its own folder (velkora_area_library below), so a target
# sees the headers of its own folder and of the libraries it links, and an
# include of any other library's header fails to build ("No such file").

add_library(velkora_compile_config INTERFACE)
target_compile_features(velkora_compile_config INTERFACE cxx_std_20)
target_include_directories(velkora_compile_config INTERFACE ${PROJECT_BINARY_DIR}/generated)
target_compile_options(velkora_compile_config INTERFACE -Wall -Wextra)
target_compile_definitions(velkora_compile_config INTERFACE
  BOOST_ASIO_NO_DEPRECATED)
if(VELKORA_WERROR)
  target_compile_options(velkora_compile_config INTERFACE -Werror)
endif()
# velkora_quiet_false_positive(<warning> FILES ...)
# Turns one g++ 12 warning off for the named files of the calling folder only,
# where the compiler is known to be wrong (e.g. -Wrestrict on std::string
# concatenation at -O2/-O3, -Wmaybe-uninitialized on std::variant moves); every
# other file keeps it. Other compilers keep every warning.
function(velkora_quiet_false_positive warning)
  cmake_parse_arguments(Q "" "" "FILES" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${Q_FILES} APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
  endif()
endfunction()

if(VELKORA_SANITIZE)
  target_compile_options(velkora_compile_config INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velkora_compile_config INTERFACE -fsanitize=address,undefined)
endif()
if(VELKORA_TSAN)
  # Boost.Asio's handler memory recycling uses std::atomic_thread_fence, which
  # g++ says ThreadSanitizer cannot model; the warning is about the sanitizer,
  # not our code, so it is off in this build only.
  target_compile_options(velkora_compile_config INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    -Wno-tsan)
  target_link_options(velkora_compile_config INTERFACE -fsanitize=thread)
endif()
set(VELKORA_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs under CTest")
if(VELKORA_FUZZ)
  target_compile_options(velkora_compile_config INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # clang 14's function-type check cannot compile coroutine frames
  # ("Cannot represent a difference across sections").
  target_compile_options(velkora_compile_config INTERFACE -fno-sanitize=function)
  target_link_options(velkora_compile_config INTERFACE -fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# velkora_area_includes(<target>)
# Makes the folder of the calling CMakeLists.txt visible, under its path from the
# source root ("halvex/core/Env.h"), to <target> and to every target that links
# it, and nothing else: the include root build/include/<target>/ holds one
# symbolic link, <folder> -> the source folder. INTERFACE libraries get it as an
# interface, others PUBLIC. An area adopts the layering with one line after its
# add_library():
#   velkora_area_includes(halvex_core)
function(velkora_area_includes target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type MATCHES "LIBRARY$")
    target_include_directories(${target} PUBLIC ${root})
  else()
    target_include_directories(${target} PRIVATE ${root})
  endif()
endfunction()

# velkora_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# One GoogleTest executable; its cases become CTest tests at test time.
function(velkora_add_test name)
  velkora_gtest_executable(${name} GTest::gtest_main ${ARGN})
endfunction()

# The executable and CTest cases of a GoogleTest test whose main() comes from `main`.
function(velkora_gtest_executable name main)
  if(NOT VELKORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${main} GTest::gtest GTest::gmock
    velkora_compile_config)
  # A test sees its own folder (its fixtures) besides what it links.
  velkora_area_includes(${name})
  # Empty values would shift the property list, so only given ones are passed.
  set(properties TIMEOUT 300)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# velkora_add_fuzzer(<name> SOURCE <file> LIBS ... CORPUS <dir>)
# A libFuzzer target, run by CTest for a bounded time over its seed corpus.
function(velkora_add_fuzzer name)
  if(NOT VELKORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIBS} velkora_compile_config)
  velkora_area_includes(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND $<TARGET_FILE:${name}> -max_total_time=${VELKORA_FUZZ_SECONDS} -rss_limit_mb=2048
      -timeout=10 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${work} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    FIXTURES_REQUIRED ${name}_dir)
  add_test(NAME ${name}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_mkdir PROPERTIES FIXTURES_SETUP ${name}_dir)
endfunction()

# velkora_add_bench(<name> SOURCES ... LIBS ...)
function(velkora_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main
    velkora_compile_config)
  velkora_area_includes(${name})
endfunction()

# velkora_add_qt_test(<name> SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# A widget test: GoogleTest with one QApplication on the offscreen platform.
function(velkora_add_qt_test name)
  cmake_parse_arguments(Q "" "" "ENV" ${ARGN})
  velkora_gtest_executable(${name} velkora_qt_test_main ${Q_UNPARSED_ARGUMENTS}
    ENV QT_QPA_PLATFORM=offscreen ${Q_ENV})
  if(TARGET ${name})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# velkora_add_xvfb_test(<name> COMMAND ... [LABELS ...] [WINDOW_MANAGER] [SCREEN <WxHxD>])
# A test that shows real windows: runs COMMAND inside a private Xvfb server, with a
# window manager on it when WINDOW_MANAGER is given, and a screen of that size when
# SCREEN is.
function(velkora_add_xvfb_test name)
  if(NOT VELKORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "WINDOW_MANAGER" "SCREEN" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "xvfb;${T_LABELS}")
  if(T_WINDOW_MANAGER)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT WITH_XVFB_WINDOW_MANAGER=1)
  endif()
  if(T_SCREEN)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT WITH_XVFB_SCREEN=${T_SCREEN})
  endif()
endfunction()
