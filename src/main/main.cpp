#include "main/run_modes.h"
#include "platform/args.h"

int main(int argc, char** argv) { return app::run(platform::program_arguments(argc, argv)); }
