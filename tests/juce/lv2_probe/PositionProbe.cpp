// A tiny plug-in built with JUCE's LV2 format whose processor records what its
// play head reports in each block, so a test can host it through the LV2 wrapper.

#include "ProbeBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The one record of the last processed block, at file scope in the loaded library, so every
// instance made from it writes here; the exported accessor at the end hands the host its address,
// which the host reads after each run.
ProbeBlock lastBlock;

class PositionProbe final : public juce::AudioProcessor
{
public:
    PositionProbe()
        : AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::mono(), true))
    {
    }

    // Fills a fresh ProbeBlock on each call, so any field the play head did not report in this
    // block stays false or zero rather than carrying over. Only the counter carries on from the
    // previous record, which lets the host check that exactly one block ran.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The output is silenced; the probe only watches the play head.
        buffer.clear();
        ProbeBlock b;
        b.blocks = lastBlock.blocks + 1;

        // With no play head, or no position from it, hasPosition stays false, which the test reads
        // as "no position".
        if (auto* playHead = getPlayHead())
        {
            if (const auto position = playHead->getPosition())
            {
                b.hasPosition = true;
                b.isPlaying = position->getIsPlaying();

                if (const auto v = position->getBpm())                      { b.hasBpm = true; b.bpm = *v; }
                if (const auto v = position->getPpqPosition())              { b.hasPpq = true; b.ppq = *v; }
                if (const auto v = position->getPpqPositionOfLastBarStart()) { b.hasBarStart = true; b.barStart = *v; }
                if (const auto v = position->getBarCount())                 { b.hasBarCount = true; b.barCount = *v; }
                if (const auto v = position->getTimeInSamples())            { b.hasTimeInSamples = true; b.timeInSamples = *v; }
                // Seconds have no flag of their own; the test checks them together with
                // timeInSamples.
                if (const auto v = position->getTimeInSeconds())            b.timeInSeconds = *v;
                if (const auto v = position->getTimeSignature())
                {
                    b.hasTimeSignature = true;
                    b.numerator = v->numerator;
                    b.denominator = v->denominator;
                }
            }
        }

        // Assigned only once every field is filled, so the record never mixes this block with the
        // last one.
        lastBlock = b;
    }

    const juce::String getName() const override { return "Position Probe"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PositionProbe();
}

// C linkage and default visibility let the test find this by exactly this name with dlsym; it
// returns the record's address, not a copy.
extern "C" __attribute__ ((visibility ("default"))) const ProbeBlock* tallowmere_probe_last_block()
{
    return &lastBlock;
}
