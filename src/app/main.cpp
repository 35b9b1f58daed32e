#include <cstdio>
#include <cstring>

#include "app/app.hpp"
#include "updater/version.hpp"

wxIMPLEMENT_APP_NO_MAIN(xl::XinglanApp);

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("xinglan %s\n", xl::ProgramVersion());
    return 0;
  }
  return wxEntry(argc, argv);
}
