#include "link/server_link.h"

ServerLink::ServerLink(platform::Clock& clock) : clock_(clock) {}

ServerLink::~ServerLink() = default;
