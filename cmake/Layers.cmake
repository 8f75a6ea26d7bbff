# Helpers that turn the folder layout into library, test, benchmark and fuzz
# targets, so that adding a source file never needs a build-file edit.


# qorin_layer(<target> FOLDERS <dir>... DEPS <target>... [EXCLUDE <file>...])
# A layer with no sources yet becomes an interface target that forwards its
# dependencies, so that higher layers link the same way before and after.
function(qorin_layer target)
  cmake_parse_arguments(L "" "" "FOLDERS;DEPS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(folder ${L_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                               $<INSTALL_INTERFACE:${QORIN_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} PUBLIC ${L_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                               $<INSTALL_INTERFACE:${QORIN_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
  # Installed with its headers (folder paths kept, as the sources include
  # them) into the package that cmake/QorinConfig.cmake.in describes.
  install(TARGETS ${target} EXPORT QorinTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(folder ${L_FOLDERS})
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/ DESTINATION ${QORIN_INSTALL_INCLUDEDIR}/${folder}
            FILES_MATCHING PATTERN "*.h")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QORIN_LAYERS ${target})
  # The layers this one stands on, lowest first, itself last.
  set(chain "")
  foreach(dep ${L_DEPS})
    get_property(dep_chain GLOBAL PROPERTY QORIN_CHAIN_${dep})
    list(APPEND chain ${dep_chain})
  endforeach()
  list(APPEND chain ${target})
  list(REMOVE_DUPLICATES chain)
  set_property(GLOBAL PROPERTY QORIN_CHAIN_${target} ${chain})
endfunction()

# Persistent classes and hooks register themselves from static initialisers,
# so a program links every static layer up to and including <layer> whole;
# the ordinary (transitive) link then resolves their outside dependencies.
function(qorin_link_layer target layer)
  target_link_libraries(${target} PRIVATE ${layer})
  get_property(layers GLOBAL PROPERTY QORIN_CHAIN_${layer})
  foreach(l ${layers})
    get_target_property(type ${l} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # SHELL: keeps each group whole; CMake would fold repeated flags.
      target_link_options(${target} PRIVATE
        "SHELL:-Wl,--whole-archive $<TARGET_FILE:${l}> -Wl,--no-whole-archive")
      add_dependencies(${target} ${l})
    endif()
  endforeach()
endfunction()

# Each folder tests/<folder> becomes one GoogleTest executable test_<folder>
# linked with the layer that owns that folder.
function(qorin_tests)
  set(map "VESKTools=vesktools;maillib=maillib;odb=odb;server=server;system=system;script=script;db=modules;QorinObject=modules;tool=tool;e2e=tool;web=tool;faults=tool")
  foreach(pair ${map})
    string(REPLACE "=" ";" kv ${pair})
    list(GET kv 0 folder)
    list(GET kv 1 layer)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
    # Sources whose reference components are missing (QORIN_TEST_EXCLUDE).
    foreach(excluded ${QORIN_TEST_EXCLUDE})
      list(REMOVE_ITEM sources ${excluded})
    endforeach()
    if(sources)
      add_executable(test_${folder} ${sources} ${CMAKE_SOURCE_DIR}/tests/TestClock.cpp)
      target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      # The tests' own sources stay free of warnings in the build that
      # scripts/test makes (g++, sanitized): a warning there is often a check
      # that never runs. Other compilers and optimisation levels find other
      # things to warn about, so there they only warn.
      if(QORIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(test_${folder} PRIVATE -Werror)
      endif()
      qorin_link_layer(test_${folder} ${layer})
      target_link_libraries(test_${folder} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock
                            ${QORIN_PEER_LIBS})
      # Each test program carries the whole library with its debug
      # information; compressed, it takes a third of the disk.
      target_link_options(test_${folder} PRIVATE -Wl,--compress-debug-sections=zlib)
      set(env "TZ=Asia/Tokyo;QORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
      # The long binaries run as several shards so that ctest -j spreads
      # them over the cores; every test makes its own temporary directories
      # and ports, so shards never share state.
      set(shards 1)
      if(folder STREQUAL "QorinObject")
        set(shards 4)
      elseif(folder MATCHES "^(db|odb|e2e)$")
        set(shards 2)
      endif()
      if(shards EQUAL 1)
        add_test(NAME ${folder} COMMAND test_${folder})
        set_tests_properties(${folder} PROPERTIES ENVIRONMENT "${env}")
      else()
        math(EXPR last "${shards} - 1")
        foreach(index RANGE ${last})
          add_test(NAME ${folder}_${index} COMMAND test_${folder})
          set_tests_properties(${folder}_${index} PROPERTIES ENVIRONMENT
            "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
        endforeach()
      endif()
    endif()
  endforeach()
endfunction()

# Each bench/*.cpp is one Google Benchmark program.
function(qorin_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    qorin_link_layer(bench_${name} tool)
    target_link_libraries(bench_${name} PRIVATE benchmark::benchmark ${QORIN_BENCH_PEER_LIBS})
    # Where a benchmark finds the scripts and files it makes its data with
    # when QORIN_SOURCE_DIR is not set, whatever directory it runs from.
    target_compile_definitions(bench_${name} PRIVATE QORIN_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # g++ 12 at -O3 warns wrongly (-Wrestrict) about std::string's
    # operator+ with a literal, which the benchmarks use to make keys.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(bench_${name} PRIVATE -Wno-restrict)
    endif()
  endforeach()
endfunction()

# Every fuzz/*.cpp also builds, with the sanitized test build, into one plain
# program, fuzzsmoke (fuzz/smoke/SmokeMain.cpp drives it): the test
# fuzz_<name> runs target <name> over its seeds, then over mutated inputs for
# a few seconds. One program rather than one per target, because each program
# carries the whole library: seventy copies of it filled a CI machine's disk.
# Each target is compiled through a generated wrapper that gives its entry
# points and its namespace fuzz names of its own, so the targets link side by
# side without touching their sources (scripts/fuzz still builds each alone).
function(qorin_fuzz_smoke)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  set(dir ${CMAKE_BINARY_DIR}/fuzzsmoke_sources)
  set(wrappers "")
  set(declarations "")
  set(entries "")
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    file(CONFIGURE OUTPUT ${dir}/${name}.cpp CONTENT
"// Generated from fuzz/${name}.cpp for the fuzzsmoke program.
#define LLVMFuzzerTestOneInput FuzzSmokeRun_${name}
#define LLVMFuzzerInitialize FuzzSmokeInitialize_${name}
#define fuzz fuzz_${name}
#include \"${src}\"
")
    list(APPEND wrappers ${dir}/${name}.cpp)
    string(APPEND declarations
"extern \"C\" int FuzzSmokeRun_${name}(const uint8_t* data, size_t size);
namespace fuzz_${name} {
void MakeSeeds(std::vector<std::string>& seeds) __attribute__((weak));
}
")
    string(APPEND entries "    {\"${name}\", FuzzSmokeRun_${name}, fuzz_${name}::MakeSeeds},\n")
    add_test(NAME fuzz_${name} COMMAND fuzzsmoke ${name} 3)
    set_tests_properties(fuzz_${name} PROPERTIES ENVIRONMENT
                         "TZ=Asia/Tokyo;QORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/Targets.cpp CONTENT
"// Generated: the fuzz targets of the fuzzsmoke program.
#include \"smoke/SmokeTargets.h\"

${declarations}
namespace fuzz_smoke {

const Target kTargets[] = {
${entries}};
const size_t kTargetCount = sizeof kTargets / sizeof *kTargets;

}  // namespace fuzz_smoke
")
  add_executable(fuzzsmoke ${wrappers} ${dir}/Targets.cpp ${CMAKE_SOURCE_DIR}/fuzz/smoke/SmokeMain.cpp)
  target_include_directories(fuzzsmoke PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  qorin_link_layer(fuzzsmoke tool)
  target_link_options(fuzzsmoke PRIVATE -no-pie -Wl,--compress-debug-sections=zlib)
endfunction()

# Each fuzz/*.cpp is one libFuzzer target.
function(qorin_fuzzers)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} ${src})
    qorin_link_layer(fuzz_${name} tool)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
