# What `cmake --install` puts in place: the two programs (the window and the
# command line, with its manual page) and on Linux their decoder process, the window's desktop files and
# icons (packaging/), and on Windows everything the program needs beside it to
# start on a machine without Qt or vcpkg.

include(GNUInstallDirs)

if(WIN32)
    # The DLLs of libheif, libde265 and libjpeg-turbo, found where vcpkg
    # installed them. Qt's own DLLs are left to Qt's deploy step below, the
    # system's to Windows.
    set(dependency_folders $<TARGET_FILE_DIR:heic-to-jpg>)
    if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
        list(APPEND dependency_folders "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/$<$<CONFIG:Debug>:debug/>bin")
    endif()
    install(TARGETS heic-to-jpg heic-to-jpg-cli
        RUNTIME_DEPENDENCIES
            PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
            POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]"
            DIRECTORIES ${dependency_folders}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    # Qt's deploy step (windeployqt): the Qt DLLs, the platform plugin, the
    # Vista style and a qt.conf that points Qt at them.
    if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
        qt_generate_deploy_app_script(TARGET heic-to-jpg OUTPUT_SCRIPT deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
    else()
        qt_generate_deploy_app_script(TARGET heic-to-jpg FILENAME_VARIABLE deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
    endif()
    install(SCRIPT ${deploy_script})

    # The compiler's runtime DLLs, for machines without the redistributable.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
    include(InstallRequiredSystemLibraries)
else()
    # On Linux the package manager brings Qt and the libraries.
    install(TARGETS heic-to-jpg heic-to-jpg-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The process both programs read and decode photos in; not for running
    # by hand, so not on the PATH.
    install(TARGETS heic-to-jpg-decoder RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/heic-to-jpg)
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)
