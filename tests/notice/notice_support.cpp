// The notice and update windows' test program: the shared GUI test main.
#include "gui_test_main.hpp"

int main(int argc, char** argv) {
  return xl::testing::RunGuiTests(argc, argv);
}
