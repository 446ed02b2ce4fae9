#include "catalogue/odbc_handle.h"

SQLRETURN OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent) {
  Release();
  SQLHANDLE handle = SQL_NULL_HANDLE;
  SQLRETURN result = SQLAllocHandle(type, parent, &handle);
  if (!AllocationFailed(result)) {
    handle_ = handle;
    type_ = type;
  }
  return result;
}

void OdbcHandle::Release() {
  if (handle_ == SQL_NULL_HANDLE) return;
  // A connection handle that is still connected cannot be freed; the
  // disconnect's own result does not matter (a lost link fails it).
  if (type_ == SQL_HANDLE_DBC) SQLDisconnect(handle_);
  SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}
