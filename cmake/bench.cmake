# Benchmarks are built on request only (cmake --build BUILD --target bench_servers): they print
# figures and never fail a build.
find_package(benchmark REQUIRED)
add_executable(bench_servers EXCLUDE_FROM_ALL bench/servers/probe_bench.cpp)
target_link_libraries(bench_servers PRIVATE orvanix_core orvanix_test_peers)

# The bare loopback host that bench/startup/startup_bench.mjs measures the headless host against.
add_executable(bench_bare_host EXCLUDE_FROM_ALL bench/startup/bare_host.cpp)
target_link_libraries(bench_bare_host PRIVATE PkgConfig::MICROHTTPD)
# And the bare window it measures the desktop host against.
add_executable(bench_bare_window EXCLUDE_FROM_ALL bench/startup/bare_window.cpp)
target_link_libraries(bench_bare_window PRIVATE PkgConfig::DESKTOP)

# A large download from loopback nginx, ours against curl and curl + fsync, with our resident
# memory (cmake --build BUILD --target bench_downloads_run; the file's size in MiB is BENCH_DOWNLOAD_MIB).
set(BENCH_DOWNLOAD_MIB 500 CACHE STRING "Size of the benchmark's download in MiB")
add_executable(bench_downloads EXCLUDE_FROM_ALL bench/downloads/download_bench.cpp)
target_link_libraries(bench_downloads PRIVATE orvanix_core orvanix_test_peers)
add_custom_target(bench_downloads_run COMMAND bench_downloads ${BENCH_DOWNLOAD_MIB} USES_TERMINAL)

# The release status over a 48,000-file baseline against a bare JSON parse of its row.
add_executable(bench_releases EXCLUDE_FROM_ALL bench/releases/release_status_bench.cpp)
target_link_libraries(bench_releases PRIVATE orvanix_core benchmark::benchmark)

# A client update changing 1 % of a 10,000-file client against rsync --checksum of that change
# (cmake --build BUILD --target bench_client_update_run).
add_executable(bench_client_update EXCLUDE_FROM_ALL bench/releases/client_update_bench.cpp)
target_link_libraries(bench_client_update PRIVATE orvanix_core orvanix_test_peers orvanix_test_zip)
add_custom_target(bench_client_update_run COMMAND bench_client_update USES_TERMINAL)

# The front end's sizes against their budgets and its timings in Chromium and WebKitGTK
# (cmake --build BUILD --target bench_frontend_run).
add_custom_target(bench_frontend_run
  COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/frontend/frontend_bench.mjs ${CMAKE_BINARY_DIR}
  DEPENDS orvanix USES_TERMINAL)

# A 12 MiB JPEG made a preset wallpaper, ours against ImageMagick, time and peak memory
# (cmake --build BUILD --target bench_wallpaper_run).
add_executable(bench_wallpaper EXCLUDE_FROM_ALL bench/presets/wallpaper_bench.cpp)
target_link_libraries(bench_wallpaper PRIVATE orvanix_core)
add_custom_target(bench_wallpaper_run COMMAND bench_wallpaper USES_TERMINAL)

# A catalog install of a 2,000-file, 100 MB archive against unzip and sha256sum of the same files
# (cmake --build BUILD --target bench_mods_run).
find_package(ZLIB REQUIRED)
add_executable(bench_mods EXCLUDE_FROM_ALL bench/mods/install_bench.cpp tests/support/zip_builder.cpp)
target_link_libraries(bench_mods PRIVATE orvanix_core ZLIB::ZLIB)
add_custom_target(bench_mods_run COMMAND bench_mods USES_TERMINAL)

# A fresh client install from loopback nginx against curl, unzip and sha256sum, with our peak
# resident memory (cmake --build BUILD --target bench_client_bootstrap_run; the client's size in MiB
# and its number of files are BENCH_CLIENT_MIB and BENCH_CLIENT_FILES).
set(BENCH_CLIENT_MIB 500 CACHE STRING "Size of the benchmark's client in MiB")
set(BENCH_CLIENT_FILES 2000 CACHE STRING "Number of files of the benchmark's client")
add_executable(bench_client_bootstrap EXCLUDE_FROM_ALL bench/releases/client_bootstrap_bench.cpp)
target_link_libraries(bench_client_bootstrap PRIVATE orvanix_core orvanix_test_peers PkgConfig::LIBZIP)
add_custom_target(bench_client_bootstrap_run
  COMMAND bench_client_bootstrap ${BENCH_CLIENT_MIB} ${BENCH_CLIENT_FILES} USES_TERMINAL)

# The server browser with 2,000 and 10,000 master addresses in Chromium: first rows, rendering
# per probe batch, keystroke to painted view (cmake --build BUILD --target bench_browser_run).
add_custom_target(bench_browser_run
  COMMAND ${PROJECT_SOURCE_DIR}/bench/support/page_bench.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR}/bench/servers/browser_bench.mjs
  DEPENDS orvanix orvanix_server_peers USES_TERMINAL)

# A 20-archive, 5,000-file preset laid by the bootstrap's run and removed, against unzip and
# sha256sum of its archives (cmake --build BUILD --target bench_preset_runs_run).
add_executable(bench_preset_runs EXCLUDE_FROM_ALL bench/presets/preset_run_bench.cpp
               tests/support/zip_builder.cpp)
target_link_libraries(bench_preset_runs PRIVATE orvanix_core ZLIB::ZLIB)
add_custom_target(bench_preset_runs_run COMMAND bench_preset_runs USES_TERMINAL)

# Half an hour of the main page on a fake clock in Chromium, signed in, with the journal and the
# read marks past their bounds: the page's heap and nodes along the way, and the friend requests
# each release check sends (cmake --build BUILD --target bench_status_pages_run).
add_custom_target(bench_status_pages_run
  COMMAND ${PROJECT_SOURCE_DIR}/bench/support/page_bench.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR}/bench/frontend/status_bench.mjs
  DEPENDS orvanix orvanix_server_peers USES_TERMINAL)

# 1,000 read_preferences calls from four clients over the headless host, idle, during a 2,000-file
# catalog install and during a held preset download: the "busy" answers and the latency
# (cmake --build BUILD --target bench_store_contention_run).
find_package(GTest REQUIRED)
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_store_contention EXCLUDE_FROM_ALL bench/store/contention_bench.cpp
               tests/support/zip_builder.cpp)
target_link_libraries(bench_store_contention PRIVATE orvanix_shell orvanix_test_embedded
                      orvanix_test_peers ZLIB::ZLIB PkgConfig::BENCH_HTTPLIB GTest::gtest)
target_compile_definitions(bench_store_contention PRIVATE ORVANIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_custom_target(bench_store_contention_run COMMAND bench_store_contention USES_TERMINAL)
