# quorvane_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                   [NETNS] [THREADS] [TIMEOUT <seconds>])
#
# Builds one GoogleTest binary and registers it with CTest.
#   NETNS   runs the binary in a fresh network namespace with only "lo" up, so
#           tests that listen on the system's fixed ports never clash.
#   THREADS labels the test "threads": the ThreadSanitizer build runs only these.
# Every test gets QUORVANE_TEST_BIN_DIR (the build tree) in its environment so it
# can find the programs it starts.
function(quorvane_add_test)
  cmake_parse_arguments(T "NETNS;THREADS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_NETNS)
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/tools/in-netns.sh $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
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
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${labels}"
    ENVIRONMENT "QUORVANE_TEST_BIN_DIR=${PROJECT_BINARY_DIR};QUORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
