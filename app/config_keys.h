// The keys and built-in defaults of the configuration, shared by the
// loading and the help text.
#pragma once

// The shared system INI file, in platform::SystemIniDirectory().
constexpr const char* kSystemIniName = "kovra.ini";
constexpr const char* kDefaultDataSource = "kovra";
constexpr const char* kDefaultUser = "kovra";
constexpr const char* kDefaultServerType = "xfer";
constexpr const char* kDefaultSystemLocations = "00,01,10,11";
// The default window reaches this far back from now.
constexpr double kDefaultWindowSeconds = 1800.0;

constexpr int kDefaultLissPort = 4001;
constexpr int kDefaultSeedLinkPort = 18000;
constexpr int kDefaultXferPort = 14002;

// Group keys the loading reads itself (app/group_keys.h lists them all).
constexpr const char* kServerTypeKey = "SRV_TYPE";
constexpr const char* kPortKey = "PORT";
constexpr const char* kLocationsKey = "LCODE";
constexpr const char* kChannelsKey = "CHAN";
// The section whose LCODE groups with LCODE=* take.
constexpr const char* kSystemSection = "SYSTEM";

// Group keys and values beyond the classic set.
constexpr const char* kResumeKey = "RESUME";
constexpr const char* kResumeFromCatalogue = "catalogue";
constexpr const char* kStatusKey = "STATUS";
// The SeedLink dialogue (link/seedlink_dialogue.h) and the station's network.
constexpr const char* kSeedLinkKey = "SEEDLINK";
constexpr const char* kClassicDialogue = "classic";
constexpr const char* kStandardDialogue = "standard";
constexpr const char* kSeedLink4Dialogue = "v4";
constexpr const char* kAutoDialogue = "auto";
constexpr const char* kNetworkKey = "NETWORK";
// Live mode and the health of its link.
constexpr const char* kLiveKey = "LIVE";
constexpr const char* kLiveOn = "yes";
constexpr const char* kLiveOff = "no";
constexpr const char* kReconnectKey = "RECONNECT";
constexpr const char* kNetTimeoutKey = "NETTIMEOUT";
constexpr const char* kKeepAliveKey = "KEEPALIVE";
// The longest pause before a lost live link is opened again; the pauses
// start at kFirstReconnectSeconds and double up to it.
constexpr int kDefaultReconnectSeconds = 30;
constexpr int kFirstReconnectSeconds = 1;
// How long a received sample waits in memory at most before it is written,
// synced and registered; at least a second.
constexpr const char* kFlushKey = "FLUSH";
constexpr int kDefaultFlushSeconds = 10;
constexpr int kMinFlushSeconds = 1;

// Exit statuses of the program.
// A window served to its end (or to the server's end marker), or an
// operator's stop.
constexpr int kExitNormal = 0;
// Window mode: the link was lost, fell silent or the server refused a
// command after the opening, before the window's end.
constexpr int kExitLinkLost = 1;
// A failed start (-1 as the process reports it), or a server's refusal of
// the request, also when it answers a live run's new opening.
constexpr int kExitFailedStart = 255;
