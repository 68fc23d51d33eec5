// Our fix to JUCE's LV2 wrapper (scripts/juce-patches/lv2-position-kept.patch): the
// host's position is kept between time:Position messages and moved on each block.
//
// The test is a small LV2 host. It loads the position probe (lv2_probe/), a plug-in
// built with JUCE's LV2 format whose processor records what its play head reports,
// runs it block by block and sends time:Position messages the way real hosts do:
// every block, only when the transport changes, or only once. A host transport
// kept here says where the host is in every block; the processor must see that
// position in every block, whichever way it was sent.

#include "lv2_probe/ProbeBlock.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// 3000 frames at 48 kHz is 1/16 s, so the tempos used here move a whole number of
// 1/32 beats per block and every expected position is exact.
constexpr uint32_t blockSize = 3000;

// The host's own transport, moved on by each block it plays.
struct Transport
{
    double frame = 0.0;
    double speed = 1.0;
    int64_t bar = 0;
    double barBeat = 0.0;
    double beat = 0.0;
    double bpm = 120.0;
    int beatsPerBar = 4;
    int beatUnit = 4;

    void roll (double frames)
    {
        frame += frames * speed;
        const auto beats = frames * speed / sampleRate * bpm / 60.0;
        beat += beats;
        barBeat += beats;
        while (barBeat >= beatsPerBar)
        {
            barBeat -= beatsPerBar;
            ++bar;
        }
    }
};

struct Change
{
    int block;
    uint32_t offset; // frames into the block where the host sends it
    std::function<void (Transport&)> apply;
};

struct Scenario
{
    const char* name;
    Transport start;
    std::vector<Change> changes;
    int blocks;
    int silentBlocks = 0; // blocks before the host's first message
    bool sendsBeat = true; // some hosts send bar and barBeat but no time:beat
};

enum class Sends { everyBlock, onChangesOnly };

void PrintTo (Sends s, std::ostream* os)
{
    *os << (s == Sends::everyBlock ? "every block" : "on changes only");
}

const auto stop = [] (Transport& t) { t.speed = 0.0; };
const auto roll = [] (Transport& t) { t.speed = 1.0; };
const auto tempo = [] (double bpm) { return [bpm] (Transport& t) { t.bpm = bpm; }; };
const auto locate = [] (double frame, int64_t bar, double barBeat, double beat)
{
    return [=] (Transport& t)
    {
        t.frame = frame;
        t.bar = bar;
        t.barBeat = barBeat;
        t.beat = beat;
    };
};

// A minimal LV2 host around one instance of the probe.
class ProbeHost
{
public:
    ProbeHost()
    {
        library = dlopen (TALLOWMERE_LV2_PROBE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto descriptorFn = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        lastBlock = reinterpret_cast<const ProbeBlock* (*) ()> (dlsym (library, "tallowmere_probe_last_block"));
        if (descriptorFn == nullptr || lastBlock == nullptr)
            return;
        descriptor = descriptorFn (0);

        map = { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<ProbeHost*> (h)->urid (uri); } };
        maxBlock = 4096;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &map };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        std::string bundle = TALLOWMERE_LV2_PROBE;
        bundle = bundle.substr (0, bundle.rfind ('/') + 1);
        handle = descriptor->instantiate (descriptor, sampleRate, bundle.c_str(), features);
        if (handle == nullptr)
            return;

        // JUCE's port order: the audio channels (the probe has one output), then the
        // atom input, atom output, latency, free-wheeling and enabled ports.
        descriptor->connect_port (handle, 0, audioOut.data());
        descriptor->connect_port (handle, 1, input.data());
        descriptor->connect_port (handle, 2, output.data());
        descriptor->connect_port (handle, 3, &latency);
        descriptor->activate (handle);

        lv2_atom_forge_init (&forge, &map);
        timePosition = urid (LV2_TIME__Position);
        timeFrame = urid (LV2_TIME__frame);
        timeSpeed = urid (LV2_TIME__speed);
        timeBar = urid (LV2_TIME__bar);
        timeBarBeat = urid (LV2_TIME__barBeat);
        timeBeat = urid (LV2_TIME__beat);
        timeBeatUnit = urid (LV2_TIME__beatUnit);
        timeBeatsPerBar = urid (LV2_TIME__beatsPerBar);
        timeBeatsPerMinute = urid (LV2_TIME__beatsPerMinute);
    }

    ~ProbeHost()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
    }

    bool ready() const { return handle != nullptr; }

    // Runs one block with these time:Position messages (frame offset, position) and
    // returns what the processor's play head reported in it.
    ProbeBlock run (const std::vector<std::pair<uint32_t, Transport>>& messages, bool sendsBeat)
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [offset, t] : messages)
        {
            lv2_atom_forge_frame_time (&forge, offset);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, timePosition);
            lv2_atom_forge_key (&forge, timeFrame);
            lv2_atom_forge_long (&forge, std::llround (t.frame));
            lv2_atom_forge_key (&forge, timeSpeed);
            lv2_atom_forge_float (&forge, (float) t.speed);
            lv2_atom_forge_key (&forge, timeBar);
            lv2_atom_forge_long (&forge, t.bar);
            lv2_atom_forge_key (&forge, timeBarBeat);
            lv2_atom_forge_float (&forge, (float) t.barBeat);
            if (sendsBeat)
            {
                lv2_atom_forge_key (&forge, timeBeat);
                lv2_atom_forge_double (&forge, t.beat);
            }
            lv2_atom_forge_key (&forge, timeBeatUnit);
            lv2_atom_forge_int (&forge, t.beatUnit);
            lv2_atom_forge_key (&forge, timeBeatsPerBar);
            lv2_atom_forge_float (&forge, (float) t.beatsPerBar);
            lv2_atom_forge_key (&forge, timeBeatsPerMinute);
            lv2_atom_forge_float (&forge, (float) t.bpm);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = 0;
        out->atom.size = (uint32_t) (output.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        const auto before = lastBlock()->blocks;
        descriptor->run (handle, blockSize);
        EXPECT_EQ (lastBlock()->blocks, before + 1) << "the processor did not process the block";
        return *lastBlock();
    }

private:
    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const ProbeBlock* (*lastBlock) () = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::string> uris;
    LV2_URID_Map map {};
    int32_t maxBlock = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<float> audioOut = std::vector<float> (4096);
    std::vector<uint64_t> input = std::vector<uint64_t> (1024), output = std::vector<uint64_t> (2048);
    float latency = 0.0f;
    LV2_Atom_Forge forge {};
    LV2_URID timePosition {}, timeFrame {}, timeSpeed {}, timeBar {}, timeBarBeat {}, timeBeat {};
    LV2_URID timeBeatUnit {}, timeBeatsPerBar {}, timeBeatsPerMinute {};
};

// The first way the reported position differs from where the host is, or "".
std::string differences (const ProbeBlock& got, const Transport* want)
{
    std::ostringstream os;
    if (want == nullptr)
    {
        if (got.hasPosition)
            os << "a position before the host sent any";
        return os.str();
    }
    if (! got.hasPosition)
        return "no position";

    const auto near = [] (double a, double b) { return std::abs (a - b) < 1e-9; };
    if (! got.hasBpm || got.bpm != want->bpm)
        os << "bpm " << (got.hasBpm ? std::to_string (got.bpm) : "none") << " instead of " << want->bpm << "; ";
    if (got.isPlaying != (want->speed != 0.0))
        os << "isPlaying " << got.isPlaying << "; ";
    if (! got.hasPpq || ! near (got.ppq, want->beat))
        os << "ppq " << (got.hasPpq ? std::to_string (got.ppq) : "none") << " instead of " << want->beat << "; ";
    if (! got.hasBarStart || ! near (got.barStart, want->beat - want->barBeat))
        os << "bar start " << (got.hasBarStart ? std::to_string (got.barStart) : "none") << " instead of "
           << want->beat - want->barBeat << "; ";
    if (! got.hasBarCount || got.barCount != want->bar)
        os << "bar " << (got.hasBarCount ? std::to_string (got.barCount) : "none") << " instead of " << want->bar << "; ";
    if (! got.hasTimeInSamples || got.timeInSamples != std::llround (want->frame)
        || ! near (got.timeInSeconds, want->frame / sampleRate))
        os << "time in samples " << (got.hasTimeInSamples ? std::to_string (got.timeInSamples) : "none")
           << " instead of " << want->frame << "; ";
    if (! got.hasTimeSignature || got.numerator != want->beatsPerBar || got.denominator != want->beatUnit)
        os << "time signature " << got.numerator << "/" << got.denominator << "; ";
    return os.str();
}

// Plays the scenario with the host sending as `sends` says; returns how many blocks
// reported a wrong position and the first of them, described, or "" when every
// block was right.
std::string play (const Scenario& s, Sends sends)
{
    ProbeHost host;
    if (! host.ready())
        return "the probe plug-in could not be loaded from " TALLOWMERE_LV2_PROBE;

    std::string first;
    int wrong = 0;
    const auto check = [&] (int block, size_t messages, const std::string& d)
    {
        if (d.empty())
            return;
        if (wrong++ == 0)
            first = "block " + std::to_string (block) + " (" + std::to_string (messages) + " messages): " + d;
    };

    Transport t = s.start;
    for (int block = 0; block < s.silentBlocks + s.blocks; ++block)
    {
        if (block < s.silentBlocks)
        {
            check (block, 0, differences (host.run ({}, s.sendsBeat), nullptr));
            continue;
        }

        const int b = block - s.silentBlocks;
        std::vector<std::pair<uint32_t, Transport>> messages;
        bool changed = b == 0;
        for (const auto& c : s.changes)
            if (c.block == b && c.offset == 0)
            {
                c.apply (t);
                changed = true;
            }
        if (sends == Sends::everyBlock || changed)
            messages.emplace_back (0, t);

        // A change inside the block: the message carries the position at its frame,
        // which the processor gets for the whole block (one position per block).
        Transport reported = t;
        uint32_t played = 0;
        for (const auto& c : s.changes)
            if (c.block == b && c.offset > 0)
            {
                t.roll (c.offset - played);
                played = c.offset;
                c.apply (t);
                messages.emplace_back (c.offset, t);
                reported = t;
            }

        check (block, messages.size(), differences (host.run (messages, s.sendsBeat), &reported));
        t.roll (blockSize - played);
    }
    if (wrong == 0)
        return {};
    return std::to_string (wrong) + " of " + std::to_string (s.silentBlocks + s.blocks) + " blocks wrong, first " + first;
}

Transport at (double frame, double speed, int64_t bar, double barBeat, double beat, double bpm, int beatsPerBar, int beatUnit)
{
    return { frame, speed, bar, barBeat, beat, bpm, beatsPerBar, beatUnit };
}

const std::vector<Scenario> scenarios {
    // Rolling at 120 from the start: 1/8 beat a block, a new bar every 32 blocks.
    { "rolling_from_the_start", at (0, 1, 0, 0, 0, 120, 4, 4), {}, 70, 3 },
    { "stopped", at (96000, 0, 2, 1, 9, 120, 4, 4), {}, 20 },
    // 3/4 at 150 from the middle of bar 7: 5/32 beat a block.
    { "three_four_from_mid_bar", at (12345, 1, 7, 1.5, 22.5, 150, 3, 4), {}, 60 },
    // A host that sends bar and beat in the bar but no running beat.
    { "no_running_beat", at (0, 1, 3, 2, 14, 120, 4, 4), {}, 40, 0, false },
    // Stops, moves while stopped, starts, slows to 90, jumps back to the start 1000
    // frames into a block, stops again and starts at 150.
    { "stop_relocate_start_tempo",
      at (0, 1, 0, 0, 0, 120, 4, 4),
      { { 20, 0, stop },
        { 26, 0, locate (480000, 10, 0, 40) },
        { 30, 0, roll },
        { 40, 0, tempo (90) },
        { 55, 1000, locate (0, 0, 0, 0) },
        { 80, 0, stop },
        { 85, 0, tempo (150) },
        { 88, 0, roll } },
      110 },
};

class Lv2Position : public testing::TestWithParam<std::tuple<size_t, Sends>>
{
};

TEST_P (Lv2Position, TheProcessorSeesTheHostsPositionInEveryBlock)
{
    const auto& [index, sends] = GetParam();
    EXPECT_EQ (play (scenarios[index], sends), "");
}

INSTANTIATE_TEST_SUITE_P (
    HostPatterns, Lv2Position,
    testing::Combine (testing::Range<size_t> (0, scenarios.size()), testing::Values (Sends::everyBlock, Sends::onChangesOnly)),
    [] (const auto& info)
    {
        return std::string (scenarios[std::get<0> (info.param)].name)
               + (std::get<1> (info.param) == Sends::everyBlock ? "_every_block" : "_on_changes_only");
    });
} // namespace
