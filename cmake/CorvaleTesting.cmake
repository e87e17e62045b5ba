# corvale_add_test(NAME tst_x SOURCES a.cpp LIBS lib... LABELS unit|e2e [TIMEOUT s])
# Builds a QtTest executable into build/tests and registers it with CTest.
function(corvale_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES
    AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    CORVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVALE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    CORVALE_PROGRAM_FOLDER="${CORVALE_PROGRAM_FOLDER}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
