# What librlimage installs. Runtime: the library (Linux: the soname link and
# the file; the filter and the host libraries it loads go to its private
# rlfilter/ folder from their own folders) and the viewer's files. Development:
# the header, the link-time name (librlimage.so, or the import library on
# Windows), rlimage.pc and the CMake package rlimage (rlimage::rlimage), both
# relocatable, so a prefix may be moved as a whole.
# The header's major is the soname's: a program built against one header
# must never be handed a library of another major.
file(STRINGS include/rlimage.h header_major REGEX "^#define RLIMAGE_VERSION_MAJOR ")
string(REGEX REPLACE ".* " "" header_major "${header_major}")
get_target_property(soversion rlimage SOVERSION)
if(NOT header_major STREQUAL soversion)
    message(FATAL_ERROR "rlimage.h says RLIMAGE_VERSION_MAJOR ${header_major}, the library's SOVERSION is ${soversion}")
endif()

install(TARGETS rlimage EXPORT rlimageTargets
        RUNTIME DESTINATION ${RLF_INSTALL_BINDIR} COMPONENT Runtime
        LIBRARY DESTINATION ${RLF_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${RLF_INSTALL_DEVLIBDIR} COMPONENT Development)
install(FILES include/rlimage.h DESTINATION ${RLF_INSTALL_INCLUDEDIR} COMPONENT Development)
if(NOT WIN32)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/share/filterhost DESTINATION ${RLF_INSTALL_DATADIR} COMPONENT Runtime
            OPTIONAL)
endif()

# pkg-config: the prefix from the .pc file's own folder.
set(pcdir ${RLF_INSTALL_DEVLIBDIR}/pkgconfig)
file(RELATIVE_PATH RLIMAGE_PC_PREFIX /${pcdir} /)
string(REGEX REPLACE "/$" "" RLIMAGE_PC_PREFIX "${RLIMAGE_PC_PREFIX}")
configure_file(rlimage.pc.in ${CMAKE_CURRENT_BINARY_DIR}/rlimage.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rlimage.pc DESTINATION ${pcdir} COMPONENT Development)

# CMake: the targets file finds the prefix from its own folder as well.
include(CMakePackageConfigHelpers)
set(cmakedir ${RLF_INSTALL_DEVLIBDIR}/cmake/rlimage)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/rlimageConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT rlimageTargets NAMESPACE rlimage:: DESTINATION ${cmakedir} COMPONENT Development)
install(FILES rlimageConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/rlimageConfigVersion.cmake
        DESTINATION ${cmakedir} COMPONENT Development)
