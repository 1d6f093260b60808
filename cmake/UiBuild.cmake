# Builds the interface with Vite and embeds ui/dist into the binary.
#
# The interface build runs whenever a source or configuration file of the
# interface changes, or its packages were installed again. npm ci runs when the
# installed packages are missing (node_modules/.package-lock.json, which npm
# writes at the end of every install, is gone: node_modules was removed) or
# older than package.json, package-lock.json or .npmrc. The generated assembly
# pulls every file in with .incbin and carries each file's hash, so a changed
# file always reassembles.

find_program(NPM_EXECUTABLE npm REQUIRED)
set(MERKABO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(MERKABO_UI_GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${MERKABO_UI_GEN})

file(GLOB_RECURSE MERKABO_UI_INPUTS CONFIGURE_DEPENDS
  ${MERKABO_UI_DIR}/core/*.ts ${MERKABO_UI_DIR}/core/*.tsx
  ${MERKABO_UI_DIR}/desktop/*.ts ${MERKABO_UI_DIR}/desktop/*.tsx ${MERKABO_UI_DIR}/desktop/*.css
  ${MERKABO_UI_DIR}/phone/*.ts ${MERKABO_UI_DIR}/phone/*.tsx ${MERKABO_UI_DIR}/phone/*.css
  ${MERKABO_UI_DIR}/shared/*.ts ${MERKABO_UI_DIR}/shared/*.tsx ${MERKABO_UI_DIR}/shared/*.css
  ${MERKABO_UI_DIR}/public/*)
list(FILTER MERKABO_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND MERKABO_UI_INPUTS
  ${MERKABO_UI_DIR}/index.html ${MERKABO_UI_DIR}/main.tsx
  ${MERKABO_UI_DIR}/vite.config.ts ${MERKABO_UI_DIR}/tsconfig.json ${MERKABO_UI_DIR}/package.json)

# The installed packages' own record is the output: when node_modules is
# removed, it is missing and the packages are installed again.
set(MERKABO_UI_INSTALLED ${MERKABO_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${MERKABO_UI_INSTALLED}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${MERKABO_UI_INSTALLED}
  DEPENDS ${MERKABO_UI_DIR}/package-lock.json ${MERKABO_UI_DIR}/package.json ${MERKABO_UI_DIR}/.npmrc
  WORKING_DIRECTORY ${MERKABO_UI_DIR}
  COMMENT "Installing the interface's packages (npm ci)"
  VERBATIM)

set(MERKABO_UI_SOURCES ${MERKABO_UI_GEN}/ui_files_data.S ${MERKABO_UI_GEN}/ui_files_table.cpp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-build.stamp
  BYPRODUCTS ${MERKABO_UI_SOURCES}
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${MERKABO_UI_DIR}/dist -DOUT=${MERKABO_UI_GEN}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-build.stamp
  DEPENDS ${MERKABO_UI_INPUTS} ${MERKABO_UI_INSTALLED} ${CMAKE_SOURCE_DIR}/cmake/EmbedUi.cmake
  WORKING_DIRECTORY ${MERKABO_UI_DIR}
  COMMENT "Building the interface (vite build) and embedding it"
  VERBATIM)
add_custom_target(merkabo_ui DEPENDS ${CMAKE_BINARY_DIR}/ui-build.stamp)
set_source_files_properties(${MERKABO_UI_SOURCES} PROPERTIES GENERATED TRUE)
