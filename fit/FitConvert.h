#pragma once
// The decoder's free-function face, over the process's default FitDecoder. Only one file can go
// through it at a time; code that decodes files concurrently uses a FitDecoder each.

#include <cstdint>
#include <functional>

#include "fit/FitCRC.h"
#include "fit/FitDecoder.h"
#include "fit/FitProfile.h"
#include "fit/FitTypes.h"

void FitConvert_Init(bool readFileHeader);
FitConvertResult FitConvert_Read(const void* data, uint32_t size);
uint16_t FitConvert_GetMessageNumber();
const uint8_t* FitConvert_GetMessageData();
void FitConvert_RestoreFields(const void* previousRecord);
uint32_t VLFitConvert_CurrentOffset();

// Reads count bytes at offset into destination; answers the number of bytes read.
using FitReadFunction = std::function<uint32_t(void* destination, uint32_t offset, uint32_t count)>;

// Walks a file through read, tracking its definitions, up to a data message of globalMesgNum:
// the occurrence-th one counted from 0 (0xFFFF: the first). Leaves offset at that message's data
// and answers its local type; 0xFF on a read failure, a malformed definition or a data message
// of an undefined local type. With skipHeader the walk starts after the file header and stays
// within the data the header announces (0xFF at its end, or for a message that runs past it),
// going on into files stored back to back after it; a header that is not FIT, or of a protocol
// the decoder does not read, answers 0xFF.
uint8_t Fit_LookupMessage(uint16_t globalMesgNum, uint16_t occurrence, uint32_t* offset,
                          const FitReadFunction& read, bool skipHeader);
