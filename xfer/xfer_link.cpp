// Placeholder until the xfer reception lands.
#include "link/server_link.h"

bool ServerLink::OpenXfer() { return false; }
int ServerLink::ReceiveXferPacket() { return -1; }
int ServerLink::ReceiveStationTable(platform::SocketHandle) { return -1; }
