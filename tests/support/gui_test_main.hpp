// The main of the GUI test programs: one wx application object for the whole
// program, with an active event loop so that event pumping works as in the
// window program, and wx assertions turned into test failures.
#pragma once

#include <functional>

namespace xl::testing {

// Runs every test; prepare (may be empty) runs once wx is up, before the tests.
int RunGuiTests(int argc, char** argv, const std::function<void()>& prepare = {});

// Pumps the window events (idle events included) until done() or ms
// milliseconds have passed; false when the time ran out first.
bool PumpUntil(const std::function<bool()>& done, int ms);
// Pumps the window events for ms milliseconds.
void Pump(int ms);

}  // namespace xl::testing
