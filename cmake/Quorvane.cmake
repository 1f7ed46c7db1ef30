# quorvane_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                   [DEFINES <definitions...>] [DEPENDS <targets...>]
#                   [NETNS] [THREADS] [TIMEOUT <seconds>] [SLOW_TESTS <gtest filter>])
#
# Builds one GoogleTest binary and registers it with CTest.
#   DEFINES    compile definitions, typically PROGRAM_PATH="$<TARGET_FILE:program>"
#              for the programs the test starts.
#   DEPENDS    further targets that must be built first.
#   NETNS      runs the binary in a fresh network namespace with only "lo" up, so
#              tests that listen on the system's fixed ports never clash.
#   THREADS    labels the test "threads": the ThreadSanitizer build runs only these.
#   SLOW_TESTS the gtest cases (a --gtest_filter pattern) that wait for real time;
#              they run as a test of their own, <name>_slow, labelled "slow", so
#              that `ctest -LE slow` is a quick loop.
# Every test gets QUORVANE_TEST_BIN_DIR (the build tree) and QUORVANE_SOURCE_DIR
# in its environment. With QUORVANE_BUILD_TESTS off nothing is built.
function(quorvane_add_test)
  cmake_parse_arguments(T "NETNS;THREADS" "NAME;TIMEOUT;SLOW_TESTS" "SOURCES;LIBS;DEFINES;DEPENDS"
                        ${ARGN})
  if(NOT QUORVANE_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_DEFINES)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(command $<TARGET_FILE:${T_NAME}>)
  if(T_NETNS)
    set(command ${PROJECT_SOURCE_DIR}/tools/in-netns.sh $<TARGET_FILE:${T_NAME}>)
  endif()
  set(labels "")
  if(T_THREADS)
    list(APPEND labels threads)
  endif()
  if(T_NETNS)
    list(APPEND labels netns)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(environment
      "QUORVANE_TEST_BIN_DIR=${PROJECT_BINARY_DIR};QUORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_SLOW_TESTS)
    add_test(NAME ${T_NAME} COMMAND ${command} --gtest_filter=-${T_SLOW_TESTS})
    add_test(NAME ${T_NAME}_slow COMMAND ${command} --gtest_filter=${T_SLOW_TESTS})
    set(slow_labels ${labels})
    list(APPEND slow_labels slow)
    set_tests_properties(${T_NAME}_slow PROPERTIES
      TIMEOUT ${T_TIMEOUT} LABELS "${slow_labels}" ENVIRONMENT "${environment}")
  else()
    add_test(NAME ${T_NAME} COMMAND ${command})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${environment}")
endfunction()

# quorvane_add_child_dirs(): add_subdirectory() for every direct child folder
# of the current source folder that has a CMakeLists.txt, in name order.
macro(quorvane_add_child_dirs)
  file(GLOB _qv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qv_children)
  foreach(_qv_child ${_qv_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child}/CMakeLists.txt)
      add_subdirectory(${_qv_child})
    endif()
  endforeach()
endmacro()

# quorvane_install_library(<target> HEADER <header> PKGCONFIG <name>)
#
# Installs a library for outside programs: the shared library into
# lib/ (CMAKE_INSTALL_LIBDIR), its header below include/quorvane/ at its
# path in the tree (so "#include "handlerkit/handlerkit.h"" reads the same
# in and out of the tree), and cmake/pkgconfig/<name>.pc.in filled as
# lib/pkgconfig/<name>.pc. The .pc file finds the prefix from its own place
# (${pcfiledir}), so it is right for any `cmake --install --prefix`.
# Without a header (a library the others need at run time) only the
# library is installed. Installed libraries find each other beside
# themselves ($ORIGIN).
include(GNUInstallDirs)
set(QUORVANE_LIBRARY_VERSION 1.0)
function(quorvane_install_library target)
  cmake_parse_arguments(I "" "HEADER;PKGCONFIG" "" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(I_HEADER)
    file(RELATIVE_PATH _header ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${I_HEADER})
    get_filename_component(_folder ${_header} DIRECTORY)
    install(FILES ${I_HEADER}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane/${_folder})
  endif()
  if(I_PKGCONFIG)
    file(RELATIVE_PATH QUORVANE_PC_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" QUORVANE_PC_PREFIX "${QUORVANE_PC_PREFIX}")
    set(QUORVANE_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(QUORVANE_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${I_PKGCONFIG}.pc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${I_PKGCONFIG}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${I_PKGCONFIG}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endfunction()
