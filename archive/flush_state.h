// What the segment flush keeps between calls (for example registrations that
// wait for the catalogue to come back).
#pragma once

struct FlushState {};
