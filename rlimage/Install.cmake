# What librlimage installs: the library (Linux: the filter and the host
# libraries in its private rlfilter/ folder), the header, and the viewer's files.
rlf_install_binaries(rlimage)
install(FILES include/rlimage.h DESTINATION include)
if(NOT WIN32)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/share/filterhost DESTINATION ${RLF_INSTALL_DATADIR} OPTIONAL)
endif()
