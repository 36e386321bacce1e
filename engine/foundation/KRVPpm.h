// The PPM coder: compression algorithm 3.
#pragma once

#include <cstdint>

// Compresses `sourceSize` bytes into `dest` (at most `destCapacity` bytes,
// the 4-byte header included) with the given model order (2..16) and model
// memory (1..256 MB). Returns the bytes written, or 0 when the model memory
// cannot be had or the output would not fit. Order 1 is refused (0): the
// model needs a context above order 0. Callers hold the PPM lock (the call
// takes it too; it is re-entrant).
int32_t PpmCompress(const void* source, int32_t sourceSize, void* dest, int32_t destCapacity, int32_t modelOrder,
                    int32_t modelMemoryMB);

// Decompresses a block made by PpmCompress into `dest` (at most
// `destCapacity` bytes). Returns the bytes written, or 0 for a block of
// another variant or of order 1, when the model memory cannot be had, or
// when the output would not fit. Damaged input decodes to whatever its bytes
// give, never past `destCapacity`. Callers hold the PPM lock.
int32_t PpmDecompress(const void* source, int32_t sourceSize, void* dest, int32_t destCapacity);

// The process-wide PPM lock (re-entrant) around every call above.
void EnterPpmLock();
void LeavePpmLock();

// Gives the model heap kept between calls back to the process heap (the
// engine's stop does this).
void PpmReleaseHeap();
