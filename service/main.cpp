#include "service/command_line.h"
#include "platform/crypto_exit.h"

int main(int argc, char** argv) {
  Pylonar::Sys::KeepCryptoThroughExit();
  return Pylonar::Service::ServiceProgramMain(argc, argv);
}
