# Installs beside the programs every DLL that they and their plugins load, and
# those these load in turn, found in the folders given; what none of them
# holds must be Windows' own: an API set (api-ms-*) or one that MinGW has an
# import library of (kernel32.dll: libkernel32.a). Each copy is stripped. Run at install time
# (install(CODE)) with:
#   HEIC_TO_JPG_PE_FILES    the installed programs and plugins
#   HEIC_TO_JPG_DLL_DIRS    where the DLLs are, first match wins
#   HEIC_TO_JPG_SYSTEM_LIBS MinGW's import libraries of Windows' DLLs
#   HEIC_TO_JPG_DLL_DESTINATION, HEIC_TO_JPG_OBJDUMP, HEIC_TO_JPG_STRIP
#
# Not file(GET_RUNTIME_DEPENDENCIES): it lower-cases the names it finds,
# which a case-sensitive file system then does not find (Qt6Core.dll).

foreach(dir IN LISTS HEIC_TO_JPG_DLL_DIRS)
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED "dll_at_${key}")
            set("dll_at_${key}" "${dll}")
        endif()
    endforeach()
endforeach()

set(pending ${HEIC_TO_JPG_PE_FILES})
set(seen "")
set(system_dlls "")
while(pending)
    list(POP_FRONT pending file)
    execute_process(COMMAND ${HEIC_TO_JPG_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${HEIC_TO_JPG_OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import IN LISTS imports)
        string(REPLACE "DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" key)
        list(FIND seen "${key}" seen_at)
        if(seen_at GREATER -1)
            continue()
        endif()
        list(APPEND seen "${key}")
        if(DEFINED "dll_at_${key}")
            set(source "${dll_at_${key}}")
            get_filename_component(found_name "${source}" NAME)
            set(copy "${HEIC_TO_JPG_DLL_DESTINATION}/${found_name}")
            file(INSTALL "${source}" DESTINATION "${HEIC_TO_JPG_DLL_DESTINATION}")
            execute_process(COMMAND ${HEIC_TO_JPG_STRIP} --strip-unneeded "${copy}" RESULT_VARIABLE strip_failed)
            if(strip_failed)
                message(FATAL_ERROR "${HEIC_TO_JPG_STRIP} cannot strip ${copy}")
            endif()
            list(APPEND pending "${copy}")
        else()
            string(REGEX REPLACE "\\.dll$" "" stem "${key}")
            if(NOT key MATCHES "^(api|ext)-ms-" AND NOT EXISTS "${HEIC_TO_JPG_SYSTEM_LIBS}/lib${stem}.a")
                message(FATAL_ERROR "${file} needs ${name}, which is neither in ${HEIC_TO_JPG_DLL_DIRS} nor Windows' own")
            endif()
            list(APPEND system_dlls "${name}")
        endif()
    endforeach()
endwhile()
list(SORT system_dlls CASE INSENSITIVE)
list(JOIN system_dlls " " system_words)
message(STATUS "Left to Windows: ${system_words}")
