# cmake -DQUERY=gdk-pixbuf-query-loaders -DOUT=loaders.cache -DMODULES=a.so;b.so -P QueryLoaders.cmake
# Written whole or not at all, so a failed run leaves no half cache behind.
execute_process(COMMAND ${QUERY} ${MODULES} OUTPUT_FILE ${OUT}.new RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUT}.new)
    message(FATAL_ERROR "${QUERY} failed: ${result}")
endif()
file(RENAME ${OUT}.new ${OUT})
