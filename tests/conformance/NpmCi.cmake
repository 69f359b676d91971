# cmake -DNPM=<npm> -DDIR=<folder with package.json> -P NpmCi.cmake
#
# Installs the folder's node_modules from its lock file (the folder is the build
# tree's copy of the test, never the source tree). `npm ci` first deletes
# node_modules, so the install runs under a lock and is skipped when
# node_modules already matches the lock. npm's cache, logs and update check go to the
# folder too, never to the user's ~/.npm.

file(LOCK "${DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 600)

set(installed "${DIR}/node_modules/.package-lock.json")
if(EXISTS "${DIR}/package-lock.json")
  if(EXISTS "${installed}" AND NOT "${DIR}/package-lock.json" IS_NEWER_THAN "${installed}"
     AND NOT "${DIR}/package.json" IS_NEWER_THAN "${installed}")
    message(STATUS "node_modules is up to date with package-lock.json")
    return()
  endif()
  set(command "${NPM}" ci)
else()
  set(command "${NPM}" install)
endif()
list(APPEND command --no-audit --no-fund --no-update-notifier --cache "${DIR}/.npm-cache")

execute_process(COMMAND ${command} WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "`${command}` failed (${result})")
endif()
