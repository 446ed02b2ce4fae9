// Transactions of the catalogue connection: the registrations of several
// flushes are committed together (archive/group_commit.h).
#include <cstdint>

#include "catalogue/catalogue_db.h"

bool CatalogueDb::SetAutoCommit(bool on) {
  if (!connection_.held()) return false;
  const SQLULEN mode = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
  return Succeeded(SQLSetConnectAttr(connection_.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(mode)), SQL_IS_UINTEGER));
}

bool CatalogueDb::BeginTransaction() {
  if (SetAutoCommit(false)) return true;
  answered_ = false;
  return false;
}

CatalogueStatus CatalogueDb::Commit() {
  if (!connection_.held()) return CatalogueStatus::kConnectionLost;
  CatalogueStatus status = CatalogueStatus::kOk;
  if (Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_COMMIT))) {
    NoteAnswer();
  } else {
    status = ClassifyFailureOf(SQL_HANDLE_DBC, connection_.get());
    PrintDiagnosticOf(SQL_HANDLE_DBC, connection_.get(), "Database error: %s\n");
    // A refused commit leaves the transaction open: nothing of it may stay.
    Rollback();
    answered_ = false;
    return status;
  }
  SetAutoCommit(true);
  return status;
}

void CatalogueDb::Rollback() {
  if (!connection_.held()) return;
  if (Succeeded(SQLEndTran(SQL_HANDLE_DBC, connection_.get(), SQL_ROLLBACK)) && SetAutoCommit(true)) return;
  // SQLite ends a transaction itself on some errors (a full disk) while
  // its driver still takes it for open, and then refuses the rollback and
  // runs later statements outside any transaction: only a new connection
  // is sure to be back in auto-commit.
  Connect();
}
