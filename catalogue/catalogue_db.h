// The logger's one connection to the catalogue database (ODBC, by data
// source name) and the four prepared statements that register waveform
// segments in FILELIST and look their rows up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/filelist_rows.h"
#include "catalogue/odbc_handle.h"
#include "catalogue/schema_names.h"
#include "platform/clock.h"
#include "platform/odbc_api.h"

// What a catalogue statement did.
enum class CatalogueStatus {
  kOk,
  kNoRow,           // an update matched no row (SQL_NO_DATA); a look-up found none
  kManyRows,        // an update changed more than one row
  kFailed,          // can never succeed with these values: refused by the value
                    // checks, a data error or a rule of the table
  kConnectionLost,  // the connection is gone (or was never made): reconnect and retry
  kBusy,            // a condition that passes (another session's lock, a time-out,
                    // a full disk, a read-only or stopping server): retry later
};

// Offset of the first segment when a file has no row yet.
constexpr int32_t kFirstRowOffset = 512;
// FetchFileOffset's answer when the database could not tell.
constexpr int32_t kUnknownOffset = -1;

// How long a connection that answered is taken to be there without asking
// it again (CheckConnection).
constexpr double kTrustedAnswerSeconds = 1.0;

// Buffer sizes of the statement parameters, terminator included.
constexpr size_t kCodeBufferBytes = 8;
constexpr size_t kPathBufferBytes = 1024;
constexpr size_t kStatementTextBytes = 1024;

// One FILELIST row as this program writes it; GAIN, DATATYPE and CREATER
// are part of the statement and LDDATE is the load time.
struct SegmentRow {
  std::string_view station;
  std::string_view channel;
  std::string_view location;
  std::string_view file_name;
  int32_t offset = 0;   // FOFF
  double begin = 0.0;   // TBEGIN
  double length = 0.0;  // TQTY
  double sample_rate = 0.0;
  double calib = 0.0;
  double calper = 0.0;
};

// The buffers the row statements (insert, extend, look-up) are bound to:
// one per value a statement can take.
struct RowParams {
  char sta[kCodeBufferBytes] = {};
  char ch[kCodeBufferBytes] = {};
  char lcode[kCodeBufferBytes] = {};
  char cpath[kPathBufferBytes] = {};
  SQLINTEGER foff = 0;
  double tbegin = 0.0;
  double tqty = 0.0;
  double sps = 0.0;
  double calib = 0.0;
  double calper = 0.0;
  SQL_TIMESTAMP_STRUCT lddate{};
  // An extend's new TQTY.
  double new_tqty = 0.0;
  // Input indicators, read by the driver only: texts end at their
  // terminator, numbers have their fixed size.
  SQLLEN text_ind = SQL_NTS;
  SQLLEN number_ind = 0;
  // The look-up's answer.
  SQLINTEGER count = 0;
  SQLLEN count_ind = 0;
};

struct SelectParams {
  char sta[kCodeBufferBytes] = {};
  char ch[kCodeBufferBytes] = {};
  char cpath[kPathBufferBytes] = {};
  SQLINTEGER foff = 0;
  double tqty = 0.0;
  double sps = 0.0;
  char lcode[kCodeBufferBytes] = {};
  SQLLEN sta_ind = SQL_NTS, ch_ind = SQL_NTS, cpath_ind = SQL_NTS, foff_ind = 0, tqty_ind = 0,
         sps_ind = 0, lcode_ind = SQL_NTS;
};

// The newest FILELIST row of one stream: the one that ends last.
struct NewestRow {
  bool found = false;
  double begin = 0.0;   // TBEGIN
  double length = 0.0;  // TQTY
  double sample_rate = 0.0;
  int32_t offset = 0;  // FOFF
  std::string file_name;
  // TBEGIN + TQTY: just after the stream's last registered sample.
  double end() const { return begin + length; }
};

// How the catalogue is reached: the ODBC data source and its account. The
// password is never printed.
struct CatalogueSettings {
  std::string data_source;
  std::string user;
  std::string password;
  // A connection that only reads (a server over the archive): the database
  // itself refuses any change made through it (MakeReadOnly).
  bool read_only = false;
};

// One statement parameter's binding (statements.cpp).
struct ParamBinding;

class CatalogueDb {
 public:
  // Connects with `settings`, which must outlive the object; `clock` dates
  // the connection's answers (CheckConnection).
  explicit CatalogueDb(const CatalogueSettings& settings, platform::Clock& clock = platform::SystemClock())
      : settings_(settings), clock_(clock) {}
  // Releases every handle (Disconnect).
  virtual ~CatalogueDb();
  // The statements are bound to buffers inside the object.
  CatalogueDb(const CatalogueDb&) = delete;
  CatalogueDb& operator=(const CatalogueDb&) = delete;

  // Opens the data source with user and password, adapts the names and
  // prepares the statements. False when any of it failed; the handles made
  // so far stay until Disconnect. Prints only a statement preparation error.
  bool Connect();
  // Why the last Connect failed: the SQLSTATE and the driver's text of the
  // failure ("SQLSTATE 08001: ..."), never the password; empty after a
  // Connect that succeeded.
  const std::string& connect_failure() const { return connect_failure_; }
  // Releases statements, connection and environment. A second call does
  // nothing.
  void Disconnect();
  // True while the connection answers a request that reaches the database
  // and the statements are prepared. Prints nothing.
  bool IsConnected();
  // IsConnected, spared while the connection answered a statement, a probe
  // or the connect less than kTrustedAnswerSeconds ago: a connection lost
  // since then shows in the failure of the next statement, which its caller
  // must then probe (IsConnected) before taking the failure for a refusal.
  // Saves a catalogue round trip per segment when segments come faster than
  // that, as in a backfill; real-time segments, tens of seconds apart, are
  // each probed.
  bool CheckConnection();

  // Prints `format` (one %s) with the first diagnostic message of `statement`
  // (empty when it has none).
  void PrintDiagnostic(SQLHSTMT statement, const char* format);

  // Transactions (catalogue/transaction.cpp). Outside one, every statement
  // commits itself (auto-commit, the drivers' default); the statements
  // between BeginTransaction and Commit take effect together or not at all.
  // False when the connection refused to start one.
  bool BeginTransaction();
  // Makes the transaction's statements permanent. kConnectionLost: the
  // connection went, and whether the commit took effect is unknown;
  // kBusy or kFailed: the database refused, and the transaction is rolled
  // back ("Database error: %s\n" is printed). Auto-commit is on again
  // either way.
  CatalogueStatus Commit();
  // Undoes the open transaction; auto-commit is on again. A driver that
  // lost track of the transaction is connected anew (see IsConnected).
  void Rollback();

  // A new FILELIST row. GAIN 1, DATATYPE 3 and CREATER 'Selvadur' are part of
  // the statement; LDDATE is the local time now.
  CatalogueStatus InsertSegment(const SegmentRow& row);
  // Lengthens `row` to `new_length` seconds. The row is named by station,
  // channel, location, its begin, its current length, its file and its
  // offset in the file (the values exactly as this program bound them when
  // it wrote the row). kOk when exactly one row changed, kNoRow when no row
  // has them, kManyRows when several had them (and all changed).
  CatalogueStatus ExtendSegment(const SegmentRow& row, double new_length);
  // Whether a row with exactly the codes, file, offset, begin and length of
  // `row` is in the catalogue: kOk when one is, kNoRow when none is. Tells
  // after a lost answer whether an insert or an extend took effect.
  CatalogueStatus FindSegment(const SegmentRow& row);
  // Byte offset just past the samples of the newest row of the file:
  // FOFF + SPS x TQTY x 4, truncated. kFirstRowOffset when the file has no
  // row, kUnknownOffset when the database could not be asked.
  int32_t FetchFileOffset(std::string_view station, std::string_view channel,
                          std::string_view file_name, std::string_view location);

  // The stream's row that ends last (found false when it has none). Run
  // once per stream at the start of a run, so its statement is made for
  // the call and released after it.
  CatalogueStatus FetchNewestRow(std::string_view station, std::string_view channel,
                                 std::string_view location, NewestRow* row);

  // The FILELIST rows of `station` (of all stations when empty), ordered
  // by station, channel, location and begin. Only reads; kNoRow when the
  // station code is longer than any the catalogue holds.
  // With a window, only the rows that begin on or before `end` and end
  // after `begin` (TBEGIN + TQTY, as the database adds them), and every row
  // whose times cannot be believed, so that a row check still sees it:
  // TBEGIN NULL, NaN, infinite, no number or outside the years
  // kEarliestYear..kLatestYear, TQTY NULL, NaN or infinite. The condition
  // is in the statement, so a request costs the rows of its window and the
  // database finds them through FILELIST_STREAM (STA, CH, LCODE, TBEGIN).
  CatalogueStatus ReadFileList(std::string_view station, std::vector<FileListRow>* rows);
  CatalogueStatus ReadFileList(std::string_view station, double begin, double end, std::vector<FileListRow>* rows);

  // The statement texts as prepared by the last Connect.
  const char* insert_text() const { return insert_text_.data(); }
  const char* update_text() const { return update_text_.data(); }
  const char* select_text() const { return select_text_.data(); }
  const char* find_text() const { return find_text_.data(); }

  const CatalogueSettings& settings() const { return settings_; }

  SchemaNames names;

 private:
  bool PrepareStatements();
  // Copies the codes and values of `row` into row_params_; false, the
  // reason printed, when a text does not fit its buffer.
  bool BindRow(const SegmentRow& row);
  // Makes the open connection refuse changes: the ODBC access mode where the
  // driver takes it, and the database's own session setting, which both
  // drivers honour. False, with connect_failure_ set, when it could not.
  bool MakeReadOnly();
  // Allocates `statement`, prepares `text` and binds `bindings` to it. On a
  // refused text prints `error_format` with the database's message.
  bool Prepare(OdbcHandle& statement, const char* text, const char* error_format,
               const ParamBinding* bindings, size_t count);
  CatalogueStatus Execute(OdbcHandle& statement);
  void NoteAnswer() {
    answered_at_ = clock_.Now();
    answered_ = true;
  }

  const CatalogueSettings& settings_;
  platform::Clock& clock_;
  // When the connection last answered; nothing to trust before a connect,
  // after a release, a failed probe or a failed statement.
  bool answered_ = false;
  double answered_at_ = 0.0;

  // What a failed execution of `statement` means, from its first diagnostic.
  CatalogueStatus ClassifyFailure(SQLHSTMT statement) const;
  CatalogueStatus ClassifyFailureOf(SQLSMALLINT handle_type, SQLHANDLE handle) const;
  void PrintDiagnosticOf(SQLSMALLINT handle_type, SQLHANDLE handle, const char* format);
  // "SQLSTATE xxxxx: text" of the first diagnostic of `handle`, the
  // password masked.
  std::string DiagnosticText(SQLSMALLINT handle_type, SQLHANDLE handle) const;
  // Switches auto-commit on or off; false when the driver refused.
  bool SetAutoCommit(bool on);

  // Disconnect (also run by the destructor, before any member goes) releases
  // the statements first, then the connection, then the environment.
  OdbcHandle connection_;
  OdbcHandle environment_;
  RowParams row_params_;
  SelectParams select_params_;
  OdbcHandle insert_statement_;
  OdbcHandle update_statement_;
  OdbcHandle select_statement_;
  OdbcHandle find_statement_;
  std::array<char, kStatementTextBytes> insert_text_{};
  std::array<char, kStatementTextBytes> update_text_{};
  std::array<char, kStatementTextBytes> select_text_{};
  std::array<char, kStatementTextBytes> find_text_{};
  std::string connect_failure_;
  // The database reports a held lock only through its own error numbers.
  bool sqlite_ = false;
};
