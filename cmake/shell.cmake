# The shell: both hosts, the request routing, the embedded configuration and front end, the
# launcher executable, and the shell's tests.

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
# Their headers are not ours to keep warning-free.
foreach(library HTTPLIB BROTLI DESKTOP)
  get_target_property(include_dirs PkgConfig::${library} INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(PkgConfig::${library} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${include_dirs}")
endforeach()

# Only a build configured for tests admits a development copy of the site in the page's policy
# and has the test hooks; a release build (ORVANIX_TESTS=OFF) has neither. The production origin
# is the build's ORVANIX_SITE_ORIGIN, the one the site client uses.
set(ORVANIX_DEVELOPMENT_SITE_ORIGIN "http://localhost:8000" CACHE STRING
    "The development site's origin, admitted by test builds only")

# The build tool that compresses the front end and writes the embedded tables.
add_executable(generate_embedded shell/tools/generate_embedded.cpp)
target_link_libraries(generate_embedded PRIVATE PkgConfig::BROTLI nlohmann_json::nlohmann_json)

# orvanix_embedded_NAME: config/app.json and the files of DIST as one generated source file.
function(orvanix_embedded_data name dist depends)
  set(output ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  set(development_origin)
  if(ORVANIX_TESTS)
    set(development_origin --development-origin=${ORVANIX_DEVELOPMENT_SITE_ORIGIN})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND generate_embedded --config=${CMAKE_SOURCE_DIR}/config/app.json --dist=${dist}
            --site-origin=${ORVANIX_SITE_ORIGIN} ${development_origin}
            --output=${output} --depfile=${output}.d
    DEPENDS generate_embedded ${CMAKE_SOURCE_DIR}/config/app.json ${depends}
    DEPFILE ${output}.d
    COMMENT "Embedding the configuration and ${dist}"
    VERBATIM)
  add_library(${name} STATIC ${output})
  target_include_directories(${name} PRIVATE shell)
endfunction()

# cmake/frontend.cmake, read before this file, builds the front end into that folder.
if(NOT TARGET frontend_dist)
  message(FATAL_ERROR "the shell embeds the front end, but cmake/frontend.cmake defines no frontend_dist")
endif()
orvanix_embedded_data(orvanix_embedded "${ORVANIX_FRONTEND_DIST_DIR}"
                      "frontend_dist;${ORVANIX_FRONTEND_DIST_STAMP}")

# The routing, the permissions, the assets and the headless host: no toolkit.
add_library(orvanix_shell STATIC
  shell/assets.cpp
  shell/command_router.cpp
  shell/headless_host.cpp
  shell/launcher_start.cpp
  shell/shell_permissions.cpp)
target_include_directories(orvanix_shell PUBLIC shell)
target_link_libraries(orvanix_shell PUBLIC orvanix_app PkgConfig::HTTPLIB PkgConfig::BROTLI OpenSSL::Crypto)
if(ORVANIX_TESTS)
  target_compile_definitions(orvanix_shell PRIVATE ORVANIX_TEST_HOOKS)
endif()

add_library(orvanix_desktop STATIC
  shell/desktop_host.cpp shell/system_browser.cpp shell/tray.cpp shell/window_commands.cpp)
target_link_libraries(orvanix_desktop PUBLIC orvanix_shell PkgConfig::DESKTOP)

add_executable(orvanix src/main.cpp)
target_link_libraries(orvanix PRIVATE orvanix_desktop orvanix_shell orvanix_embedded)

if(ORVANIX_TESTS)
  # The shell's unit tests embed the small page set of their own, whatever the front end holds.
  orvanix_embedded_data(orvanix_test_embedded ${CMAKE_SOURCE_DIR}/tests/data/shell_assets "")
  foreach(test shell_assets_test shell_headless_host_test shell_permissions_test)
    target_link_libraries(${test} PRIVATE orvanix_shell orvanix_test_embedded)
    target_compile_definitions(${test} PRIVATE ORVANIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endforeach()

  # The whole launcher: its page in Chromium against the headless host, and the desktop host on
  # a virtual display. Both take seconds, under the sanitizers too.
  add_test(NAME shell_page_test COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/page/page.test.mjs)
  set_tests_properties(shell_page_test PROPERTIES
    ENVIRONMENT "ORVANIX_BIN=$<TARGET_FILE:orvanix>" TIMEOUT 180)
  # The launcher with the test pages, whose script drives the desktop host from inside.
  add_executable(orvanix_probe src/main.cpp)
  target_link_libraries(orvanix_probe PRIVATE orvanix_desktop orvanix_shell orvanix_test_embedded)
  add_test(NAME shell_desktop_smoke_test
           COMMAND ${CMAKE_SOURCE_DIR}/tests/smoke/desktop_smoke.sh $<TARGET_FILE:orvanix>
                   $<TARGET_FILE:orvanix_probe>)
  set_tests_properties(shell_desktop_smoke_test PROPERTIES TIMEOUT 180)
endif()
