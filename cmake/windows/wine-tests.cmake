# Tests of a Windows build made on Linux run under Wine: every test program
# through one runner script (CMAKE_CROSSCOMPILING_EMULATOR), which ctest and
# gtest_discover_tests both use. Included before any program is defined.

find_program(HEIC_TO_JPG_WINE wine)
if(NOT HEIC_TO_JPG_WINE)
    message(WARNING "wine is missing (scripts/install-deps installs it): the tests are built but cannot run")
endif()

# Where the DLLs are: the tests' libheif first (it has the x265 encoder
# the fixtures are written with), then the rest of the libraries' prefix,
# then the MinGW runtime (libstdc++, libgcc, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE mingw_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE mingw_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mingw_runtime_dir "${mingw_libstdcxx}" DIRECTORY)
get_filename_component(mingw_pthread_dir "${mingw_winpthread}" DIRECTORY)
set(HEIC_TO_JPG_WINDOWS_DLL_DIRS
    "${HEIC_TO_JPG_MINGW_PREFIX}/tests/bin" "${HEIC_TO_JPG_MINGW_PREFIX}/bin"
    "${mingw_runtime_dir}" "${mingw_pthread_dir}")
list(REMOVE_DUPLICATES HEIC_TO_JPG_WINDOWS_DLL_DIRS)

# Wine reads WINEPATH as Windows paths; its drive Z: is the root of the host.
set(wine_path "")
foreach(dir IN LISTS HEIC_TO_JPG_WINDOWS_DLL_DIRS)
    string(REPLACE "/" "\\" windows_dir "Z:${dir}")
    string(APPEND wine_path "${windows_dir};")
endforeach()
set(wine_prefix "${PROJECT_BINARY_DIR}/wine")
set(runner "${PROJECT_BINARY_DIR}/wine-run")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${runner} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${runner})
