/*
 * Makes a catalogue refuse FILELIST inserts and updates by triggers that raise an error, and
 * removes those triggers again. On SQLite, two triggers abort with 'refused'. On PostgreSQL, one
 * plpgsql function raises with the given SQLSTATE and one trigger runs it. AllowRegistrations
 * drops exactly the names RefuseRegistrations creates.
 */
#include "testing/testkit/catalogue_refusal.h"

namespace testkit {

// `sqlstate` matters only on PostgreSQL. Because of &&, the second statement does not run if the
// first fails.
bool RefuseRegistrations(CatalogueFixture& fixture, const std::string& sqlstate) {
  if (fixture.backend() == CatalogueBackend::kSqlite) {
    return fixture.Exec("create trigger refuse_insert before insert on FILELIST "
                        "begin select raise(abort, 'refused'); end") &&
           fixture.Exec("create trigger refuse_update before update on FILELIST "
                        "begin select raise(abort, 'refused'); end");
  }
  return fixture.Exec("create or replace function refuse() returns trigger language plpgsql as $$ begin "
                      "raise exception 'refused' using errcode = '" + sqlstate + "'; end $$") &&
         fixture.Exec("create trigger refuse before insert or update on filelist "
                      "for each row execute function refuse()");
}

bool AllowRegistrations(CatalogueFixture& fixture) {
  if (fixture.backend() == CatalogueBackend::kSqlite) {
    return fixture.Exec("drop trigger refuse_insert") && fixture.Exec("drop trigger refuse_update");
  }
  // The function refuse() remains, and "create or replace" lets RefuseRegistrations run again.
  return fixture.Exec("drop trigger refuse on filelist");
}

#ifndef _WIN32
// SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of ending the
// process. Only the soft limit changes.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &saved_);
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved_;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Restores the saved limit first, then the saved handler.
FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  std::signal(SIGXFSZ, saved_handler_);
}
#endif

}  // namespace testkit
