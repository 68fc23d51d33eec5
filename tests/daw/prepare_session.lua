-- Makes a session for the DAW test without Ardour's window: a MIDI track named
-- "Tallowmere" carrying the plug-in, the tempo at 96 BPM, saved.
-- Usage: ardour7-lua prepare_session.lua SESSION_DIR FORMAT(LV2|VST3) PLUGIN_ID
local dir, format, id = arg[1], arg[2], arg[3]
assert(dir and format and id, "usage: prepare_session.lua SESSION_DIR LV2|VST3 PLUGIN_ID")

-- The same JACK server that Ardour's window will use, so it finds the engine it saved.
assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")
assert(AudioEngine:start(false) == 0, "the engine did not start on JACK")

local session = create_session(dir, "daw", 48000)
assert(session, "the session was not created")

local audio, midi = ARDOUR.DataType("audio"), ARDOUR.DataType("midi")
local tracks = session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(audio, 2), true,
                                      ARDOUR.PluginInfo(), nil, nil, 1, "Tallowmere",
                                      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no MIDI track")
local track = tracks:front()

local kind = (format == "LV2") and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local plugin = ARDOUR.LuaAPI.new_plugin(session, id, kind, "")
assert(not plugin:isnil(), "Ardour did not find the " .. format .. " plug-in " .. id)
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in was not added to the track")

local map = Temporal.TempoMap.fetch_writable()
map:set_tempo(Temporal.Tempo(96, 96, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)

session:save_state("", false, false, false, false, false)
print("prepared: track " .. track:name() .. " with " .. plugin:display_name() .. " (" .. format .. ") at " ..
      Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0)) .. " BPM")
close_session()
