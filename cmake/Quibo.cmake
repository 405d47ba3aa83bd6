# Shared compile settings and helpers for every target.

add_compile_options(-Wall -Wextra)
if(QUIBO_WERROR)
  add_compile_options(-Werror)
endif()

if(QUIBO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUIBO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUIBO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUIBO_SANITIZE must be empty, address or thread")
endif()

# What every test's process (and the programs it starts) gets in its
# environment: where the build is, and in a sanitizer build the list of
# what that sanitizer must not report (tests/sanitizers/).
set(QUIBO_TEST_ENVIRONMENT "QUIBO_BUILD_DIR=${CMAKE_BINARY_DIR}" "QUIBO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
if(QUIBO_SANITIZE STREQUAL "address")
  list(APPEND QUIBO_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
elseif(QUIBO_SANITIZE STREQUAL "thread")
  list(APPEND QUIBO_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp")
endif()

# Where the build tree keeps what an install would put under share/:
# the generated .desktop files that BRoster finds, icons, services.
set(QUIBO_BUILD_SHARE ${CMAKE_BINARY_DIR}/share)
file(MAKE_DIRECTORY ${QUIBO_BUILD_SHARE}/applications)

# quibo_kit_include_root(KIT): a folder of the build tree that holds one
# entry, a link named KIT to platform/KIT, and returns it in
# QUIBO_KIT_INCLUDE_ROOT. A kit publishes only its own root, so
# "KIT/Header.h" compiles only where the kit is linked (or, for a
# header-only part, named as an INTERFACE target).
function(quibo_kit_include_root kit)
  set(root ${CMAKE_BINARY_DIR}/include/${kit})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${kit})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/platform/${kit} ${root}/${kit} SYMBOLIC)
  set(QUIBO_KIT_INCLUDE_ROOT ${root} PARENT_SCOPE)
endfunction()

# quibo_library(NAME [KIT] [FOLDER subfolder] [DEPENDS targets...]
#               [PKG pkg-config-modules...] [INCLUDE dirs...])
# A static library of the .cpp files in the current folder (not its
# subfolders), or in FOLDER, a subfolder of it. Its public include directory is the folder itself; with KIT
# (the kits of platform/), the kit's own include root instead, so that its
# headers read "kit/Header.h"; or the INCLUDE directories given.
function(quibo_library name)
  cmake_parse_arguments(ARG "KIT" "FOLDER" "DEPENDS;PKG;INCLUDE" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    set(folder ${folder}/${ARG_FOLDER})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
  foreach(pkg IN LISTS ARG_PKG)
    string(MAKE_C_IDENTIFIER ${pkg} id)
    if(NOT TARGET PkgConfig::${id})
      pkg_check_modules(${id} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(${name} PUBLIC PkgConfig::${id})
  endforeach()
  if(ARG_KIT)
    get_filename_component(kit ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    quibo_kit_include_root(${kit})
    target_include_directories(${name} PUBLIC ${QUIBO_KIT_INCLUDE_ROOT})
  elseif(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# quibo_test(NAME SOURCES... DEPENDS targets... [LABELS labels...] [NOT_SOUND regex])
# A GoogleTest executable registered with CTest. Unit tests carry the label
# "unit" (run under the sanitizers too); end-to-end tests "e2e"; those that
# play or mix through the pulse server also "sound" (run again under each
# other pulse server the machine has).
function(quibo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;NOT_SOUND" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # End-to-end tests share the X server and the sound server: one at a time.
  set(lock "")
  if("e2e" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK desktop)
  endif()
  # Parameterised cases are named by their generators; NO_PRETTY_VALUES
  # keeps the printed bytes of the value (addresses that change from run to
  # run) out of the test's name.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${lock})
  # The labels and the environment are set by a file that CTest reads after
  # the discovered tests: the discovery passes its PROPERTIES on unquoted,
  # which splits a list into separate words.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  # NOT_SOUND: a regular expression of the cases of a "sound" executable
  # that play nothing, kept out of the runs under each pulse server.
  set(quiet_labels ${ARG_LABELS})
  list(REMOVE_ITEM quiet_labels sound)
  if(NOT ARG_NOT_SOUND)
    set(ARG_NOT_SOUND "^$")
  endif()
  file(WRITE ${labels_file}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${QUIBO_TEST_ENVIRONMENT}]==])\n"
    "  if(test MATCHES [==[${ARG_NOT_SOUND}]==])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${quiet_labels}\")\n"
    "  else()\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# quibo_require_targets(TARGET...): stops the configuration, naming the
# folder and the target, when a test or benchmark folder needs a target that
# the build did not define (a module that was renamed or left out), rather
# than leaving its tests out without a word.
function(quibo_require_targets)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${folder} needs the target ${target}, which the build does not define")
    endif()
  endforeach()
endfunction()
