/*
 * Hands the command line unchanged to RunLogger and returns its result as the process exit status.
 */
#include "app/driver.h"

int main(int argc, char** argv) { return RunLogger(argc, argv); }
