// Names of files the program makes from outside text (configured codes).
#pragma once

#include <string>

namespace platform {

// `name` with every character the file system refuses in a file name (and
// '%' itself) written as '%' and two upper-case hex digits, so that the
// file can be made and two different names never share a file. The path
// separator is always refused; Windows also refuses control characters and
// < > : " \ | ? * (so the blank location "??" becomes "%3F%3F" there).
std::string SafeFileName(const std::string& name);

}  // namespace platform
