// quenmar: start-up only; everything else lives in the modules.
#include "command/command.h"

int main(int argc, char** argv) { return command::Main(argc, argv); }
