# Where `cmake --install` puts things, and the version every shipped file
# carries. Each folder installs its own pieces with these.
#
# Linux: the design's layout under the prefix, the program in bin/ finding
# librlimage in ../lib through $ORIGIN, so any prefix works. Only librlimage
# is public in lib/: the filter and the host libraries it loads sit in the
# library's private folder lib/rlfilter/, which librlimage's own RUNPATH
# names.
# Windows: one flat folder, because the program and a host's LoadLibrary look
# for the DLLs beside the program; what developers link against (the import
# library, the pkg-config and CMake files) in lib/, headers in include/.
if(WIN32)
    set(RLF_INSTALL_BINDIR .)
    set(RLF_INSTALL_LIBDIR .)
    set(RLF_INSTALL_PRIVATEDIR .)
    set(RLF_INSTALL_DEVLIBDIR lib)
    set(RLF_INSTALL_DOCDIR .)
else()
    set(RLF_INSTALL_BINDIR bin)
    set(RLF_INSTALL_LIBDIR lib)
    set(RLF_INSTALL_PRIVATEDIR ${RLF_INSTALL_LIBDIR}/rlfilter)
    set(RLF_INSTALL_DEVLIBDIR ${RLF_INSTALL_LIBDIR})
    set(RLF_INSTALL_DOCDIR share/doc/${PROJECT_NAME})
    set(RLF_INSTALL_DATADIR share)
endif()
set(RLF_INSTALL_INCLUDEDIR include)
# The data folder as the library sees it from its own folder (the viewer's files).
if(NOT WIN32)
    file(RELATIVE_PATH RLF_SHARE_FROM_LIB /${RLF_INSTALL_LIBDIR} /${RLF_INSTALL_DATADIR})
endif()

# What is installed falls into three components, which the Debian packages
# follow (packaging/): Runtime, librlimage and everything it loads or reads
# at run time; Development, what a program building against it needs; and
# Program, filterhost with its manual page, completion and MIME type, where
# anything installed without a component of its own goes.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME Program)

set(RLF_COPYRIGHT "Copyright (c) 2026 The rlfilter developers")

# Compresses `from` into `to` at configure time the way Debian wants
# (maximum compression, no name or time stamp), again whenever `from` changes.
function(rlf_gzip from to)
    execute_process(COMMAND gzip -9nc ${from} OUTPUT_FILE ${to} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
endfunction()

# Installs programs, and the shared libraries only the project's own code
# loads (the filter and the host libraries): on Linux those go to
# librlimage's private folder, as its Runtime component. On Windows the
# import libraries go to an opt-in component: a host loads the DLLs at run
# time and needs none. librlimage itself, public, installs itself (rlimage/).
function(rlf_install_binaries)
    install(TARGETS ${ARGN}
            RUNTIME DESTINATION ${RLF_INSTALL_BINDIR} COMPONENT Program
            LIBRARY DESTINATION ${RLF_INSTALL_PRIVATEDIR} COMPONENT Runtime
            ARCHIVE DESTINATION ${RLF_INSTALL_DEVLIBDIR} COMPONENT Devel EXCLUDE_FROM_ALL)
endfunction()

# A Windows version resource for a DLL or program, so its Properties and any
# installer show what it is and which release it came from.
function(rlf_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(RLF_FILE_TYPE VFT_APP)
        set(RLF_FILE_NAME ${target}.exe)
    else()
        set(RLF_FILE_TYPE VFT_DLL)
        set(RLF_FILE_NAME ${target}.dll)
    endif()
    set(RLF_FILE_DESCRIPTION "${description}")
    set(RLF_INTERNAL_NAME ${target})
    string(REPLACE "." "," RLF_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
