// Names of files the program makes from outside text (configured codes).
#pragma once

#include <string>

namespace platform {

// `name` with every character the file system refuses in a file name (and
// '%' itself) written as '%' and two upper-case hex digits, so that the
// file can be made and two different names never share a file. The path
// separator is always refused; Windows also refuses control characters and
// < > : " \ | ? * (so the blank location "??" becomes "%3F%3F" there).
// The whole names "." and ".." become "%2E" and "%2E%2E", so that no name
// made from a code can lead out of the directory it is made in.
std::string SafeFileName(const std::string& name);

// True when `name` names an entry inside a directory: not empty, not "."
// or "..", and without a path separator (on Windows also no '\' or ':').
bool IsPlainFileName(const std::string& name);

}  // namespace platform
