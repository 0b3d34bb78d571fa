# fuzz.cmake: libFuzzer targets, one for each reader or editor of outside input named below.
# Read only in the sanitizer build, whose core library carries the fuzzer's coverage. Each
# target has a short, repeatable run as a test, from its seeds in fuzz/corpus/NAME; `make fuzz`
# runs them longer.

# Not fuzz-corpus: that one keeps what `make fuzz` found.
set(ORVANIX_FUZZ_RESULTS ${CMAKE_BINARY_DIR}/fuzz-fixed-run)
set(ORVANIX_FUZZ_ARTIFACTS ${CMAKE_BINARY_DIR}/fuzz-artifacts)
file(MAKE_DIRECTORY ${ORVANIX_FUZZ_ARTIFACTS})
# `make fuzz` keeps its finds in fuzz-corpus/NAME, and libFuzzer refuses a folder that is missing.
set(ORVANIX_FUZZ_FOUND ${CMAKE_BINARY_DIR}/fuzz-corpus)

foreach(name client_options_reader vdf_search vdf_edit cfg_text server_reply shared_server_vdf
             picture_decode release_manifest canonical_json client_entry_path steam_loginusers
             desktop_entry ico_validate game_path_rule mod_archive preset_manifest
             zip_directory)
  add_executable(fuzz_${name} fuzz/${name}.cpp)
  file(MAKE_DIRECTORY ${ORVANIX_FUZZ_FOUND}/${name})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE orvanix_core)
  set_target_properties(fuzz_${name} PROPERTIES
    OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ORVANIX_TESTS)
    # 30 seconds with a fixed seed, from the committed seeds alone, into a folder emptied first:
    # what a run tries never depends on what earlier runs kept. `make fuzz` is the open-ended
    # search.
    add_test(NAME fuzz_${name}
      COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run_fixed $<TARGET_FILE:fuzz_${name}>
              ${ORVANIX_FUZZ_RESULTS}/${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}
              -seed=1 -max_total_time=30 -timeout=10
              -artifact_prefix=${ORVANIX_FUZZ_ARTIFACTS}/${name}-)
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endforeach()
