# The shell: both hosts, the request routing, the embedded configuration and front end, and the
# launcher executable. The headless host is the executable itself; the desktop host is a module
# it loads only when it opens windows, so `orvanix --headless` never loads the toolkit.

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

# The routing, the permissions, the assets and the headless host: no toolkit.
file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS shell/common/*.cpp shell/headless/*.cpp)
add_library(orvanix_shell STATIC ${SHELL_SOURCES})
target_link_libraries(orvanix_shell PUBLIC orvanix_app PkgConfig::MICROHTTPD PkgConfig::BROTLI OpenSSL::Crypto
                      ${CMAKE_DL_LIBS})
if(ORVANIX_TESTS)
  target_compile_definitions(orvanix_shell PRIVATE ORVANIX_TEST_HOOKS)
endif()

# The desktop host: its symbols of ours come from the executable that loads it, so the process
# holds one copy of every library of ours and of the process-wide state.
file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS shell/desktop/*.cpp)
add_library(orvanix_desktop MODULE ${DESKTOP_SOURCES})
target_include_directories(orvanix_desktop PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(orvanix_desktop PRIVATE PkgConfig::DESKTOP nlohmann_json::nlohmann_json)
set_target_properties(orvanix_desktop PROPERTIES PREFIX "" OUTPUT_NAME orvanix-desktop
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# A launcher executable on a set of embedded pages: every object of ours whole and exported, for
# the desktop module to use.
function(orvanix_launcher name embedded)
  add_executable(${name} shell/main.cpp)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  foreach(library orvanix_shell orvanix_app orvanix_core orvanix_platform orvanix_base)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${library}>)
  endforeach()
  target_link_libraries(${name} PRIVATE orvanix_shell ${embedded})
  add_dependencies(${name} orvanix_desktop)
endfunction()
orvanix_launcher(orvanix orvanix_embedded)

if(ORVANIX_TESTS)
  # The shell's tests and the desktop smoke test embed a small page set of their own, whatever
  # the front end holds.
  orvanix_embedded_data(orvanix_test_embedded ${CMAKE_SOURCE_DIR}/tests/data/shell_assets "")
  orvanix_launcher(orvanix_probe orvanix_test_embedded)
endif()
