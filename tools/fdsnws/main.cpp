#include "app/archive_settings.h"
#include "tools/fdsnws/service.h"

// The catalogue password may come on the command line: it leaves the
// process list once copied.
int main(int argc, char** argv) {
  const ArgumentsWithPasswordHidden arguments(argc, argv);
  return fdsnws::RunFdsnws(arguments.argc(), arguments.argv());
}
