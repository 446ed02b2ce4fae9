/*
 * Passes the command line unchanged to plot::RunPlot and exits with its status.
 */
#include "tools/plot/plot.h"

// Exit status: 0 written, 1 nothing archived or a bad row, 2 cannot run.
int main(int argc, char** argv) { return plot::RunPlot(argc, argv); }
