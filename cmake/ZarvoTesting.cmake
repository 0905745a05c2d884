# zarvo_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#                 [RESOURCE_LOCK <name>])
# One GoogleTest executable whose cases CTest discovers one by one. RESOURCE_LOCK keeps its cases
# from running beside other tests holding the same lock (x11_display: tests that draw on or inject
# into the shared X display).
include(GoogleTest)
find_package(GTest REQUIRED)

function(zarvo_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zarvo_warnings GTest::gtest GTest::gmock GTest::gtest_main
                        ${ARG_LIBS})
  # Helpers shared by several test areas: #include "common/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_props)
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Per label, the executables that carry it, so a tree can build just the ones it runs
  # (tsan_tests in cmake/ThreadSanitizer.cmake).
  foreach(label IN LISTS ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZARVO_TESTS_LABELLED_${label} ${name})
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_props})
  # Labels are set by a script of our own that CTest reads after the discovered list: through
  # gtest_discover_tests' PROPERTIES a list of labels is flattened, and all but the first label
  # end up as stray property names.
  if(ARG_LABELS)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
         "foreach(t IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${ARG_LABELS}]==])\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
