// How the SeedLink opening asks for the channels and the window.
#pragma once

// kClassic: STATION, SELECT and DATA for each channel, then one TIME for
// the window. kStandard: STATION once, a SELECT per channel, then TIME (or
// DATA without a window) as the station's action command, as SeedLink
// servers expect. kV4: SeedLink 4 (SLPROTO 4.0, STATION NET_STA, SELECT
// LOC_B_S_SS patterns, DATA with ISO times) and its packets. kAuto: kV4
// when the server's HELLO offers SLPROTO:4.0, else kStandard.
enum class SeedLinkDialogue { kClassic, kStandard, kV4, kAuto };
