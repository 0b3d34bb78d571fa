# Benchmarks are built on request only (cmake --build BUILD --target bench_servers): they print
# figures and never fail a build.
find_package(benchmark REQUIRED)
add_executable(bench_servers EXCLUDE_FROM_ALL bench/servers/probe_bench.cpp)
target_link_libraries(bench_servers PRIVATE orvanix_core orvanix_test_peers benchmark::benchmark)
