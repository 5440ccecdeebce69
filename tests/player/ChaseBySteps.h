// The chase as it first was: a visit to every 20 ms tick before the position, each over every
// track. Slow in a long song but plainly right, so the tests hold the player's chase to it.
#pragma once

#include <cstdint>

#include "MidiPlay.h"

struct ChaseBySteps {
    static void Walk(MidiPlay& play, std::uint32_t dwPosition, bool bKeepReceiver);
    // Makes the player chase with Walk from now on.
    static void Use(MidiPlay& play) { play.m_pfnChaseWalkForTests = &Walk; }
};
