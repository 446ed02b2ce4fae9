/*
 * One function-local static FileSystem, made on first use, serves all callers.
 */
#include "platform/file_system.h"

namespace platform {

FileSystem& SystemFileSystem() {
  static FileSystem system;
  return system;
}

}  // namespace platform
