// The framing of SeedLink 4 packets: "SE", a format byte, a subformat
// byte, the payload length (unsigned 32, little-endian), the sequence
// number (unsigned 64, little-endian), the station identifier's length
// (unsigned 8) and text ("NET_STA"), then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kSeedLink4FixedHeaderSize = 17;
// The longest station identifier: "NET_STA" with the network and station
// codes of an FDSN source identifier, up to 8 characters each.
constexpr size_t kLongestSeedLink4StationId = 8 + 1 + 8;
// Formats: miniSEED 2 and 3 records; JSON (INFO replies) and XML.
constexpr char kSeedLink4MiniSeed2 = '2';
constexpr char kSeedLink4MiniSeed3 = '3';
// Subformats: data records; INFO replies.
constexpr char kSeedLink4Data = 'D';
constexpr char kSeedLink4Info = 'I';

struct SeedLink4Head {
  char format = 0;
  char subformat = 0;
  uint32_t payload_length = 0;
  uint64_t sequence = 0;
  // Points into the bytes read.
  std::string_view station_id;
  // Bytes before the payload: the fixed part and the station identifier.
  size_t header_length = 0;
};

enum class SeedLink4Framing {
  kPacket,     // `head` describes the packet at the front
  kNeedMore,   // the bytes so far begin a packet header, which is not whole yet
  kNotPacket,  // the bytes at the front are no packet header
};

// Reads the packet header at the front of the `available` bytes at
// `bytes`. Whether the payload is there too is the caller's to check.
SeedLink4Framing ReadSeedLink4Head(const uint8_t* bytes, size_t available, SeedLink4Head& head);

// Whether `head` carries a miniSEED record (format 2 or 3, data).
bool CarriesRecord(const SeedLink4Head& head);
