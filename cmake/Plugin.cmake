# The plug-in: Standalone, VST3 and LV2 from one shared-code target.
juce_add_plugin(Tallowmere
    PRODUCT_NAME "Tallowmere"
    COMPANY_NAME "Tallowmere"
    COMPANY_WEBSITE "https://tallowmere.test"
    BUNDLE_ID "test.tallowmere.plugin"
    PLUGIN_MANUFACTURER_CODE Tlwm
    PLUGIN_CODE Tlwm
    FORMATS Standalone VST3 LV2
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Instrument Sampler
    LV2URI "urn:tallowmere:plugin"
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL TRUE)

target_sources(Tallowmere PRIVATE ${TALLOWMERE_PROCESSOR_SOURCES} ${TALLOWMERE_EDITOR_SOURCES})
# The Standalone plays through JACK (or PipeWire's JACK) as well as ALSA. JUCE
# opens libjack at run time, so building needs only its header; only the device
# module's source is compiled with it.
set_source_files_properties("${TALLOWMERE_JUCE_DIR}/modules/juce_audio_devices/juce_audio_devices.cpp"
    PROPERTIES COMPILE_DEFINITIONS JUCE_JACK=1)
target_include_directories(Tallowmere PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_definitions(Tallowmere PUBLIC
    # Debian's JUCE wants the LV2 URI as a define of its own as well.
    JucePlugin_LV2URI="urn:tallowmere:plugin"
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_XRANDR=1)
target_link_libraries(Tallowmere
    PRIVATE
        tallowmere_webui_data
        juce::juce_audio_utils
        juce::juce_gui_extra
    PUBLIC
        tallowmere_engine
        tallowmere_store
        tallowmere_folders
        tallowmere_analysis
        tallowmere_juce_config
        PkgConfig::CODECS
        juce::juce_recommended_warning_flags)
