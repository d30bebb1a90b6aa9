#include "service/command_line.h"

int main(int argc, char** argv) { return Pylonar::Service::ServiceProgramMain(argc, argv); }
