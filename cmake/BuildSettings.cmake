# Build settings shared by the native side and the page. Defaults live in
# config/settings.json; override any of them with -D<NAME>=<value>.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/config/settings.json" _settings_json)

function(tallowmere_setting var key doc)
    string(JSON _default GET "${_settings_json}" "${key}")
    set(${var} "${_default}" CACHE STRING "${doc}")
    # The values end up in C++ string literals and in the page's script.
    if("${${var}}" MATCHES "[\"\\\\\n]")
        message(FATAL_ERROR "${var} must not contain quotes, backslashes or new lines")
    endif()
endfunction()

tallowmere_setting(TALLOWMERE_CATALOG_URL    catalogUrl       "Base URL of the catalog service")
tallowmere_setting(TALLOWMERE_STORAGE_SUFFIX storageSuffix    "Host suffix of the object-storage service, with a leading dot")
tallowmere_setting(TALLOWMERE_MESSENGER_PREFIX_1 messengerPrefix1 "First messenger link prefix accepted by openUrl")
tallowmere_setting(TALLOWMERE_MESSENGER_PREFIX_2 messengerPrefix2 "Second messenger link prefix accepted by openUrl")
tallowmere_setting(TALLOWMERE_WEBMAIL_PREFIX webmailPrefix    "Web-mail compose link prefix accepted by openUrl")

if(NOT TALLOWMERE_STORAGE_SUFFIX MATCHES "^\\.[a-z0-9.-]+$")
    message(FATAL_ERROR "TALLOWMERE_STORAGE_SUFFIX must be a host-name suffix starting with a dot")
endif()
foreach(_prefix TALLOWMERE_CATALOG_URL TALLOWMERE_MESSENGER_PREFIX_1 TALLOWMERE_MESSENGER_PREFIX_2 TALLOWMERE_WEBMAIL_PREFIX)
    if(NOT "${${_prefix}}" MATCHES "^https://")
        message(FATAL_ERROR "${_prefix} must begin with https://")
    endif()
endforeach()

configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/BuildSettings.h.in"
               "${CMAKE_BINARY_DIR}/generated/tallowmere/BuildSettings.h" @ONLY)
add_library(tallowmere_settings INTERFACE)
target_include_directories(tallowmere_settings INTERFACE "${CMAKE_BINARY_DIR}/generated")
