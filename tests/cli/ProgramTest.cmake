# The real filterhost executable (under wine on Windows builds): exit statuses, the
# standard streams, and a message's form. The commands' details are tested
# in-process by cli_tests.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# run(<exit status> <out var> <err var> ARGS... [INPUT file] [OUTPUT file])
function(run expected outVar errVar)
    cmake_parse_arguments(R "" "INPUT;OUTPUT" "" ${ARGN})
    set(redirect)
    if(R_INPUT)
        list(APPEND redirect INPUT_FILE ${R_INPUT})
    endif()
    if(R_OUTPUT)
        list(APPEND redirect OUTPUT_FILE ${R_OUTPUT})
    else()
        list(APPEND redirect OUTPUT_VARIABLE out)
    endif()
    execute_process(COMMAND ${EMULATOR} ${FILTERHOST} ${R_UNPARSED_ARGUMENTS} ${redirect}
                    ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL expected)
        message(FATAL_ERROR "filterhost ${R_UNPARSED_ARGUMENTS}: exit ${status}, expected ${expected}\n${err}")
    endif()
    set(${outVar} "${out}" PARENT_SCOPE)
    set(${errVar} "${err}" PARENT_SCOPE)
endfunction()

function(expect_match text pattern)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "expected /${pattern}/ in:\n${text}")
    endif()
endfunction()

run(0 out err --version)
expect_match("${out}" "^filterhost [0-9]+\\.[0-9]+\\.[0-9]+\n$")
run(0 out err --help)
expect_match("${out}" "^usage: filterhost info")
run(2 out err)
expect_match("${err}" "^filterhost: no command given\nTry 'filterhost --help'.\n$")
run(2 out err convert --to gif a b)

run(0 out err convert ${SAMPLE} ${WORK}/sample.rl)
run(0 out err info ${WORK}/sample.rl)
expect_match("${out}" "sample.rl: rl, [0-9]+ x [0-9]+, 126 dpi, Run Length\n$")

# Standard input and output, through the program's own streams.
run(0 out err convert --to pbm - - INPUT ${WORK}/sample.rl OUTPUT ${WORK}/back.pbm)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE} ${WORK}/back.pbm RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "the sample did not come back unchanged through rl on the standard streams")
endif()

run(1 out err convert ${WORK}/missing.pbm ${WORK}/x.rl)
expect_match("${err}" "^filterhost: [^\n]*missing.pbm: cannot open: [^\n]+\n$")
if(EXISTS ${WORK}/x.rl)
    message(FATAL_ERROR "a failed conversion left its output")
endif()
file(REMOVE_RECURSE ${WORK})
