// The MIDI output ports of a running JACK server, reached through libjack directly: one client
// per process, one output port of it for each open device, connected to the chosen destination.
// Closing never waits: a closed port stays a while, sending what is queued on it, and is the one
// the next open to the same destination gets; one that nobody takes back goes after 2 s.
// Messages with a due time play at their frame in the cycle they fall in, after a latency that
// is constant for the port: one sequencer tick plus one JACK period.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MidiOutDevice.h"

namespace platform {

// From now on the client stays open once a port has opened it, until the program ends or its
// server goes, so that ports open and close without a client's round trips to the server. The
// program asks for this at its start; without it the client closes with its last port.
void KeepJackMidiClientOpen();

// The MIDI inputs of the running JACK server by their full names ("client:port"); nothing when
// no server runs. Never starts a server.
std::vector<std::shared_ptr<MidiOutDevice>> ListJackMidiPorts();

// How much later than its due time a message sent with a due time plays on an open JACK port,
// in microseconds; 0 when hmo is not one.
std::int64_t JackMidiLatencyUs(const MidiOutPort* pPort);

} // namespace platform
