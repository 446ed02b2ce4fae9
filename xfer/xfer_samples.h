// Samples of xfer data messages: byte order, the difference coding, and the
// conversion of a packet into a DataBlock.
#pragma once

#include <cstdint>

#include "decode/data_block.h"
#include "xfer/xfer_messages.h"

// Room of the process-wide area that compressed samples expand into.
constexpr int kXferScratchSize = 4096;

// The station and channel that a data message names. False when either
// index lies beyond what the table holds.
bool LocateXferChannel(const XferStationTable& table, const XferPacket& packet,
                       const XferStation** station, const XferChannel** channel);

// Leaves the samples of a type 1 packet as native integers in its data area
// (compression 0, data_length = sample_count x sample_size). Type 3 packets
// are left alone. 0, or -1 with in `*code`:
//   kXferErrorBadSamples         sample size not 2 or 4, or compression not 0 or 1
//   kXferErrorIndexOutsideTable  station or channel index beyond the table
//   kXferErrorSamplesTooMany     sample_count x sample_size over the 4096-byte data area
//   kXferErrorSamplesPastData    the samples need more bytes than data_length holds
//   kXferErrorNumberTooLong      a compressed number longer than its sample (5
//                                bytes for 32-bit samples, 3 for 16-bit)
int PrepareSamples(const XferStationTable& table, XferPacket& packet, int32_t* code);

// Expands `count` difference-coded samples from the `input_length` bytes of
// `input`: the first number is the first sample, each later one the
// difference from the previous sample, summed with wrap-around in the
// sample's width. Returns the input bytes used, or -1 with
// kXferErrorSamplesPastData or kXferErrorNumberTooLong in `*code` (see
// PrepareSamples) before anything past the input is read.
int ExpandDifferences(int32_t* output, const uint8_t* input, int input_length, int count, int32_t* code);
int ExpandDifferences(int16_t* output, const uint8_t* input, int input_length, int count, int32_t* code);

// Fills `block` from a prepared type 1 packet: codes and sample interval from
// the table, start time and samples from the packet. 32-bit samples are
// referred to in the packet's data area (valid until the packet is
// refilled); 16-bit samples are widened into the block's int_storage. The
// location is blank: xfer carries no location code. False, with the block
// untouched, for a type 3 packet or one the table cannot describe.
bool ConvertXferPacket(const XferStationTable& table, const XferPacket& packet, DataBlock& block);
