// `selvadur --help`: what the program reads and how it ends.
#pragma once

// True when an argument after the program's name is exactly --help or -h.
bool WantsHelp(int argc, const char* const* argv);

// Prints the command-line keys, the INI keys with their defaults and the
// exit statuses to standard output. Never prints a password, not even the
// built-in default one.
void PrintHelp();
