# What `cmake --install` puts in place: the two programs (the window and the
# command line, with its manual page) and on Linux their decoder process, the window's desktop files and
# icons (packaging/), and on Windows everything the program needs beside it to
# start on a machine without Qt or vcpkg.

include(GNUInstallDirs)

if(MINGW)
    # The programs in bin\ with every DLL they load but Windows' own (see
    # cmake/windows/install-dlls.cmake): the libraries' prefix (its libheif,
    # without the tests' encoder), the compiler's runtime; Qt's platform
    # plugin and the Vista style beside them, where Qt looks first.
    install(TARGETS heic-to-jpg heic-to-jpg-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
        OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
        OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libkernel32.a
        OUTPUT_VARIABLE kernel32 OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(system_libs "${kernel32}" DIRECTORY)
    get_filename_component(runtime_dir "${libstdcxx}" DIRECTORY)
    get_filename_component(pthread_dir "${winpthread}" DIRECTORY)
    set(installed_pe_files
        "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:heic-to-jpg>"
        "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:heic-to-jpg-cli>"
        "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>"
        "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>")
    install(CODE "
        set(HEIC_TO_JPG_PE_FILES \"${installed_pe_files}\")
        set(HEIC_TO_JPG_DLL_DIRS \"${HEIC_TO_JPG_MINGW_PREFIX}/bin;${runtime_dir};${pthread_dir}\")
        set(HEIC_TO_JPG_SYSTEM_LIBS \"${system_libs}\")
        set(HEIC_TO_JPG_DLL_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        set(HEIC_TO_JPG_OBJDUMP \"${CMAKE_OBJDUMP}\")
        set(HEIC_TO_JPG_STRIP \"${CMAKE_STRIP}\")
        include(\"${PROJECT_SOURCE_DIR}/cmake/windows/install-dlls.cmake\")")
elseif(WIN32)
    # MSVC and vcpkg (untested, see README).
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
