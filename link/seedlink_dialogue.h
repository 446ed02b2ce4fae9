// How the SeedLink opening asks for the channels and the window.
#pragma once

// kClassic: STATION, SELECT and DATA for each channel, then one TIME for
// the window. kStandard: STATION once, a SELECT per channel, then TIME (or
// DATA without a window) as the station's action command, as SeedLink
// servers expect.
enum class SeedLinkDialogue { kClassic, kStandard };
