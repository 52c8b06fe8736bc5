# quillet_library(<target> [DEPS ...] [PRIVATE_DEPS ...])
# One static library per source folder; every .cpp of the folder belongs to it.
function(quillet_library target)
  cmake_parse_arguments(QL "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_srcs)
    add_library(${target} STATIC ${_srcs} ${_hdrs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${QL_DEPS} PRIVATE ${QL_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${QL_DEPS})
  endif()
endfunction()

# quillet_tests(<folder> LIBS ...)
# Builds the tests of tests/<folder>. Files are grouped by their suffix:
#   *_test.cpp        label unit
#   *_oracle_test.cpp label oracle (an outside tool judges our output)
#   *_gui_test.cpp    label gui (offscreen Qt)
# THREADED marks a folder whose tests start threads: the ThreadSanitizer build
# (QUILLET_TSAN) defines only these folders' unit and gui programs, collected
# under the target quillet_threaded_tests, so its ctest runs exactly them.
function(quillet_tests folder)
  cmake_parse_arguments(QT "THREADED" "" "LIBS" ${ARGN})
  if(QUILLET_TSAN AND NOT QT_THREADED)
    return()
  endif()
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  set(_oracle "")
  set(_gui "")
  set(_unit "")
  foreach(f ${_all})
    if(f MATCHES "_oracle_test\\.cpp$")
      list(APPEND _oracle ${f})
    elseif(f MATCHES "_gui_test\\.cpp$")
      list(APPEND _gui ${f})
    else()
      list(APPEND _unit ${f})
    endif()
  endforeach()
  foreach(label unit oracle gui)
    set(_files ${_${label}})
    if(QUILLET_TSAN AND label STREQUAL "oracle")
      set(_files "")
    endif()
    if(_files)
      set(exe test_${folder}_${label})
      add_executable(${exe} ${_files})
      target_link_libraries(${exe} PRIVATE ${QT_LIBS} quillet_test_main GTest::gtest GTest::gmock)
      quillet_test_compile_options(${exe})
      if(TARGET QuilletPreview)
        add_dependencies(${exe} QuilletPreview)
      endif()
      target_compile_definitions(${exe} PRIVATE
        QUILLET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        QUILLET_BINARY_DIR="${CMAKE_BINARY_DIR}")
      gtest_discover_tests(${exe}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${label}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PXTOOL=$<TARGET_FILE:pxtool_front>"
                   TIMEOUT 300)
      if(QT_THREADED)
        if(NOT TARGET quillet_threaded_tests)
          add_custom_target(quillet_threaded_tests)
        endif()
        add_dependencies(quillet_threaded_tests ${exe})
      endif()
    endif()
  endforeach()
endfunction()

# quillet_test_compile_options(<target>)
# The test programs' own compile options (QUILLET_TEST_CXX_FLAGS).
function(quillet_test_compile_options target)
  if(QUILLET_TEST_CXX_FLAGS)
    separate_arguments(_flags UNIX_COMMAND "${QUILLET_TEST_CXX_FLAGS}")
    target_compile_options(${target} PRIVATE ${_flags})
  endif()
endfunction()
