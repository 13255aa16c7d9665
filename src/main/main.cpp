/*
 * Restricts the library search before any mode runs, then returns that mode's exit code.
 */
#include "main/run_modes.h"
#include "platform/args.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    platform::restrict_library_search();
    return run_modes::run(platform::program_arguments(argc, argv));
}
