// The main of the GUI test programs: one wx application object for the whole
// program, with an active event loop so that event pumping works as in the
// window program, and wx assertions turned into test failures.
#pragma once

#include <functional>

namespace xl::testing {

// Runs every test; prepare (may be empty) runs once wx is up, before the tests.
int RunGuiTests(int argc, char** argv, const std::function<void()>& prepare = {});

}  // namespace xl::testing
