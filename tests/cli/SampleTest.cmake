# samples/drawing.pbm is what make_sample makes; regenerate it with
# build/native/bin/make_sample samples/drawing.pbm when the drawing changes on purpose.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${MAKE_SAMPLE} ${WORK}/drawing.pbm RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_sample failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE} ${WORK}/drawing.pbm RESULT_VARIABLE differ)
if(differ)
    message(FATAL_ERROR "samples/drawing.pbm differs from what make_sample makes")
endif()
file(REMOVE_RECURSE ${WORK})
