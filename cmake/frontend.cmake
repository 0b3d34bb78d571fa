# The web front end: the Vite build of frontend/ into one folder, from which the shell makes its
# asset table.
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(NPM_EXECUTABLE npm REQUIRED)

set(frontend_dir ${PROJECT_SOURCE_DIR}/frontend)
set(ORVANIX_FRONTEND_DIST_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
# Touched after each build of the folder: a file-level dependency for whatever is made from it.
set(ORVANIX_FRONTEND_DIST_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)

# npm writes node_modules/.package-lock.json at every install, so node_modules is missing or stale
# exactly when that file is missing or older than the committed lockfile (the rule scripts/setup
# follows too).
set(frontend_installed ${frontend_dir}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${frontend_installed}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
  DEPENDS ${frontend_dir}/package-lock.json
  WORKING_DIRECTORY ${frontend_dir}
  COMMENT "Installing the front end's npm packages"
  VERBATIM)

file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS ${frontend_dir}/src/* ${frontend_dir}/public/*)
list(APPEND frontend_sources
  ${frontend_dir}/index.html ${frontend_dir}/toast.html
  ${frontend_dir}/vite.config.js ${frontend_dir}/icon_rules.js ${frontend_dir}/script_pieces.js
  ${frontend_dir}/tailwind.config.js
  ${frontend_dir}/package.json ${frontend_dir}/package-lock.json)
# The page's build settings: the values the backend is built with, and the site's pages.
set(ORVANIX_SITE_HOME_PAGE "${ORVANIX_SITE_ORIGIN}/" CACHE STRING "The account site's home page")
set(ORVANIX_SUPPORT_CONTACT "https://t.me/orvanix_support" CACHE STRING
    "The support contact the page's footer links to")
# One build per page (each page's script is one chunk, cut into classic scripts); the first empties
# the folder.
set(frontend_build_env ORVANIX_MASTER_SERVER=${ORVANIX_MASTER_SERVER}
    ORVANIX_SITE_HOME_PAGE=${ORVANIX_SITE_HOME_PAGE} ORVANIX_SUPPORT_CONTACT=${ORVANIX_SUPPORT_CONTACT})
add_custom_command(
  OUTPUT ${ORVANIX_FRONTEND_DIST_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env ${frontend_build_env} ORVANIX_PAGE=main
          ${NODE_EXECUTABLE} node_modules/vite/bin/vite.js build --logLevel warn
          --outDir ${ORVANIX_FRONTEND_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E env ${frontend_build_env} ORVANIX_PAGE=toast
          ${NODE_EXECUTABLE} node_modules/vite/bin/vite.js build --logLevel warn
          --outDir ${ORVANIX_FRONTEND_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANIX_FRONTEND_DIST_STAMP}
  DEPENDS ${frontend_sources} ${frontend_installed}
  WORKING_DIRECTORY ${frontend_dir}
  COMMENT "Building the front end into ${ORVANIX_FRONTEND_DIST_DIR}"
  VERBATIM)
add_custom_target(frontend_dist ALL DEPENDS ${ORVANIX_FRONTEND_DIST_STAMP})

