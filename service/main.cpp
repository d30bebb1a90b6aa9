#include "service/command_line.h"
#include "platform/crypto_exit.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  Pylonar::Sys::KeepCryptoThroughExit();
  Pylonar::Sys::IgnoreBrokenPipes();
  return Pylonar::Service::ServiceProgramMain(argc, argv);
}
