// Puts other services in place of the system's clock, timer and MIDI devices, so that tests
// run exactly and without sound hardware. The program itself never calls these.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "MidiOutDevice.h"
#include "Timer.h"

namespace platform {

// Null gives the system's clock back. The caller keeps the object alive while it is in use.
void OverrideClock(Clock* pClock);
// Null gives the system's timer back. The caller keeps the object alive while it is in use.
void OverrideTimerService(TimerService* pTimer);

// Devices 0..n-1 become devices; kMidiMapper opens pMapper, or device 0 when pMapper is null.
void OverrideMidiOutDevices(std::vector<std::shared_ptr<MidiOutDevice>> devices,
                            std::shared_ptr<MidiOutDevice> pMapper = nullptr);
// The built-in synthesizer and the system's ports again.
void RestoreMidiOutDevices();

// The audio drivers the built-in synthesizer tries, in order, from its next start; empty gives
// the usual list back. A running driver stops when no handle is open.
void OverrideSynthAudioDrivers(std::vector<std::string> drivers);

// Runs job on the built-in synthesizer's own thread, behind the background work waiting there
// and ahead of what is queued later; a job that waits holds that work up.
void RunOnSynthEngineThread(std::function<void()> job);
// The same, with job taken for a read of samples: while it runs, the synthesizer's audio
// callback applies no message, as while an instrument is read from the disk.
void RunOnSynthEngineThreadAsLoad(std::function<void()> job);

} // namespace platform
