// Leaks the sanitizer build of the test binary does not fail on: faults of
// third-party libraries, never of ours.
//
// psqlODBC (odbc-postgresql 13.02) loses a few hundred bytes when an
// execution meets a connection that the server has just terminated (a
// statement sent after pg_terminate_backend): its allocations then have no
// owner left. The driver's frames carry no symbols, so the module is named;
// handles the logger itself fails to release still show, through the
// driver manager's own allocations.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }
