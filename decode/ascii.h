// ASCII letter case of codes and names: station, channel and location codes,
// server types and catalogue names compare and print the same whatever the
// locale says.
#pragma once

inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
