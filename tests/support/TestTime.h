#pragma once

#include <chrono>

namespace qivtest {

// Every deadline at which a test gives up waiting comes from here. A deadline
// is the moment a test stops waiting for something that should happen, never
// a claim about how fast it happens: on a sound run it costs nothing to make
// it long, on a busy two-core machine a short one fails a sound program.
//
// QIV_TEST_TIME_SCALE (a positive number, default 1) multiplies every
// deadline; scripts/test sets it for a shared, possibly two-core CI machine.
double timeScale();

// The give-up deadline of a wait on something that crosses a thread, a
// process, a socket or a program start-up: ms, but never under 30 s, times
// the scale.
int giveUpMs(int ms = 0);
std::chrono::milliseconds giveUp(std::chrono::milliseconds ms = std::chrono::milliseconds(0));

// A time the test lets pass to see that something does NOT happen (or a
// pace it keeps): not scaled, since scaling it would only make a sound run
// slower and a missed fault no likelier to show.
constexpr std::chrono::milliseconds quietFor(int ms) { return std::chrono::milliseconds(ms); }

}  // namespace qivtest
