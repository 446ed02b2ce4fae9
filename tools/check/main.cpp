/*
 * Entry of selvadur-check: argc and argv go to RunCheck, whose status is returned.
 */
#include "tools/check/archive_check.h"

int main(int argc, char** argv) { return check::RunCheck(argc, argv); }
