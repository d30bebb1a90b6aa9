// pylonar-rovodad: see gpu_holder.h.
#include "tools/rovodad/gpu_holder.h"

int main(int argc, char** argv) {
  try {
    return Pylonar::Rovodad::RovOdadMain(Pylonar::Rovodad::CommandLineOf(argc, argv));
  } catch (...) {
    // Anything thrown ends in the same code as a bad id.
    return 1;
  }
}
