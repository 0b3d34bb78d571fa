# The shell: both hosts, the request routing, the embedded configuration and front end, and the
# launcher executable. The executable is small: it checks the arguments and loads one of two
# modules beside it, the headless host or the desktop host, each holding every object of ours it
# needs and linking its own libraries. So `orvanix --headless` never loads the toolkit, and the
# web engine's symbol lookups, which search the executable's libraries first, meet few of them.

pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
# Their headers are not ours to keep warning-free.
foreach(library MICROHTTPD BROTLI DESKTOP)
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

orvanix_embedded_data(orvanix_embedded "${ORVANIX_FRONTEND_DIST_DIR}"
                      "frontend_dist;${ORVANIX_FRONTEND_DIST_STAMP}")

# The routing, the permissions, the assets and the headless host: no toolkit. The module's own
# entry is not part of it.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS shell/common/*.cpp shell/headless/*.cpp)
list(REMOVE_ITEM SHELL_SOURCES ${PROJECT_SOURCE_DIR}/shell/headless/headless_module.cpp)
add_library(orvanix_shell STATIC ${SHELL_SOURCES})
target_link_libraries(orvanix_shell PUBLIC orvanix_app PkgConfig::MICROHTTPD PkgConfig::BROTLI OpenSSL::Crypto)
if(ORVANIX_TESTS)
  target_compile_definitions(orvanix_shell PRIVATE ORVANIX_TEST_HOOKS)
endif()

# Our libraries go into the modules, so they are built position-independent; nothing outside a
# module calls into it but its entry, so its functions need not stay interposable (without that
# the compiler would stop inlining them).
foreach(library orvanix_base orvanix_platform orvanix_core orvanix_app orvanix_shell)
  set_target_properties(${library} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${library} PRIVATE -fno-semantic-interposition)
endforeach()

# A host module: the entry is its one exported symbol, so the module's calls into its own code
# bind when it is linked instead of each being looked up when it is loaded. The embedded tables
# are the launcher's (each launcher has its own page set); the module takes them from it.
function(orvanix_host_module name output_name)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/host_module.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/host_module.map)
endfunction()

add_library(orvanix_headless MODULE shell/headless/headless_module.cpp)
target_link_libraries(orvanix_headless PRIVATE orvanix_shell)
orvanix_host_module(orvanix_headless orvanix-headless)

# The toolkit and the web engine come first among the desktop module's libraries: the engine's
# lookups that pass the executable's few libraries then meet their own before any of ours.
# Ahead of them goes the engine's speech voice where it has one: its data holds about 31,000
# references to its own symbols, each looked up through every library loaded before it, and
# first in the list it meets itself at once (about 15 ms of the module's load).
file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS shell/desktop/*.cpp)
add_library(orvanix_desktop MODULE ${DESKTOP_SOURCES})
find_library(ORVANIX_ENGINE_SPEECH_VOICE NAMES libflite_cmu_time_awb.so.1)
if(ORVANIX_ENGINE_SPEECH_VOICE)
  target_link_libraries(orvanix_desktop PRIVATE -Wl,--push-state,--no-as-needed
                        ${ORVANIX_ENGINE_SPEECH_VOICE} -Wl,--pop-state)
endif()
target_link_libraries(orvanix_desktop PRIVATE PkgConfig::DESKTOP orvanix_shell nlohmann_json::nlohmann_json)
orvanix_host_module(orvanix_desktop orvanix-desktop)

# A launcher executable on a set of embedded pages: the argument check, the module loader and the
# pages, exported for the module.
function(orvanix_launcher name embedded)
  add_executable(${name} shell/main.cpp)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:${embedded}>)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
  add_dependencies(${name} orvanix_headless orvanix_desktop)
endfunction()
orvanix_launcher(orvanix orvanix_embedded)

if(ORVANIX_TESTS)
  # The shell's tests and the desktop smoke test embed a small page set of their own, whatever
  # the front end holds.
  orvanix_embedded_data(orvanix_test_embedded ${CMAKE_SOURCE_DIR}/tests/data/shell_assets "")
  orvanix_launcher(orvanix_probe orvanix_test_embedded)
endif()
