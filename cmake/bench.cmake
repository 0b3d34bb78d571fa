# Benchmarks, and the loopback stand-ins that tests and benchmarks start themselves.
# Benchmarks are built on request only (cmake --build BUILD --target bench_servers): they print
# figures and never fail a build.

# tests/peers: game servers and a master server on 127.0.0.1. Test code, independent of the
# launcher's own protocol code.
file(GLOB PEER_SOURCES CONFIGURE_DEPENDS tests/peers/*.cpp)
add_library(orvanix_test_peers STATIC EXCLUDE_FROM_ALL ${PEER_SOURCES})
target_include_directories(orvanix_test_peers PUBLIC tests/peers)
target_link_libraries(orvanix_test_peers PUBLIC Threads::Threads)

if(ORVANIX_TESTS)
  target_link_libraries(master_query_test PRIVATE orvanix_test_peers)
endif()

find_package(benchmark REQUIRED)
add_executable(bench_servers EXCLUDE_FROM_ALL bench/servers/probe_bench.cpp)
target_link_libraries(bench_servers PRIVATE orvanix_core orvanix_test_peers benchmark::benchmark)
