# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).

# Without dpkg-shlibdeps CPack still makes the .deb, only with no dependencies
# at all: it would install and then fail to start. Stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(HEIC_TO_JPG_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT HEIC_TO_JPG_DPKG_SHLIBDEPS)
        message(FATAL_ERROR "The .deb needs dpkg-shlibdeps to name the packages the program needs: "
                            "apt-get install dpkg-dev")
    endif()
endif()
