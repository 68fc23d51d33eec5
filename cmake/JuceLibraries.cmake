# JUCE as libraries of our own.
#
# tallowmere_juce_headers: JUCE's include path and the configuration every
# translation unit must agree on, without any module code. The engine and the
# store compile against it, so they carry no JUCE objects and link no GUI module.
#
# tallowmere_juce_headless: the non-GUI modules compiled once, for the test and
# benchmark programs of the engine and the store, which need no display.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(tallowmere_juce_config INTERFACE)
target_compile_definitions(tallowmere_juce_config INTERFACE
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_CURL=1
    JUCE_WEB_BROWSER=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(tallowmere_juce_config INTERFACE juce::juce_recommended_config_flags)

add_library(tallowmere_juce_headers INTERFACE)
target_include_directories(tallowmere_juce_headers SYSTEM INTERFACE "${TALLOWMERE_JUCE_DIR}/modules")
target_compile_definitions(tallowmere_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
target_link_libraries(tallowmere_juce_headers INTERFACE tallowmere_juce_config)

add_library(tallowmere_juce_headless STATIC)
target_link_libraries(tallowmere_juce_headless
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
    PUBLIC
        tallowmere_juce_headers
        PkgConfig::CODECS
        PkgConfig::CURL
        ${CMAKE_DL_LIBS}
        pthread
        rt)
