# Every folder under src/ is one static library named zz_<folder>, made of
# all the .cpp files in it, so adding a class never touches a CMake file.
function(zz_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  foreach(excluded ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${excluded})
  endforeach()
  if(NOT sources)
    # A subsystem whose first class is still to come.
    set(sources ${PROJECT_BINARY_DIR}/zz_empty.cpp)
    file(WRITE ${PROJECT_BINARY_DIR}/zz_empty.cpp "")
  endif()
  add_library(zz_${name} STATIC ${sources})
  target_include_directories(zz_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zz_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  set_target_properties(zz_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# Every folder under tests/ is one GoogleTest program test_<folder>, made of
# all the .cpp files in it; it runs as one CTest test.
function(zz_test_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${M_LIBS} zz_testsupport GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
