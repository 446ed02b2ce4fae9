// Owning wrappers for ODBC handles: every handle the catalogue allocates is
// released exactly once, on every path.
#pragma once

#include "platform/odbc_api.h"

class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { Release(); }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Releases what is held, then allocates a handle of `type` on `parent`
  // (SQL_NULL_HANDLE for an environment). The driver manager's result is
  // returned; only SQL_ERROR and SQL_INVALID_HANDLE leave nothing held.
  SQLRETURN Allocate(SQLSMALLINT type, SQLHANDLE parent);

  // Frees the handle and forgets it; a connection is disconnected first.
  // Does nothing when no handle is held.
  void Release();

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  bool held() const { return handle_ != SQL_NULL_HANDLE; }

 private:
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
  SQLSMALLINT type_ = 0;
};

// True for results that the catalogue takes as success.
inline bool Succeeded(SQLRETURN result) {
  return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
}

// An allocation counts as failed only on these, so that an allocation with a
// warning still yields a usable handle.
inline bool AllocationFailed(SQLRETURN result) {
  return result == SQL_ERROR || result == SQL_INVALID_HANDLE;
}
