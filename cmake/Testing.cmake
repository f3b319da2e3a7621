# rlf_add_gtest(NAME SOURCES a.cpp ... [LIBS ...] [ENVIRONMENT VAR=value ...]
#               [OUTPUT_DIR dir] [ARGS ...])
# One GoogleTest program. Elsewhere each case is its own CTest test; under
# wine a process costs ~0.2 s, so there the whole program is one test.
include(GoogleTest)

function(rlf_add_gtest name)
    cmake_parse_arguments(T "" "OUTPUT_DIR" "SOURCES;LIBS;ENVIRONMENT;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
    rlf_program_properties(${name})
    if(T_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${T_OUTPUT_DIR})
    endif()
    if(WIN32)
        add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
        if(T_ENVIRONMENT)
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${T_ARGS}
                             PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
endfunction()
