/*
 * Starts the program by passing main's arguments to RunExtract and returning its exit status.
 */
#include "tools/extract/extract.h"

int main(int argc, char** argv) { return extract::RunExtract(argc, argv); }
