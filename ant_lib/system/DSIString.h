#pragma once
// Bounded string and file helpers of the ANT radio library.

#include <cstdint>
#include <cstdio>

// size 0: -1, nothing written; otherwise always terminated, result capped at size - 1.
int SNPRINTF(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Copies only when the source with its terminator fits; 1 copied, 0 nothing done.
uint8_t STRNCPY(char* destination, const char* source, size_t size);
// Appends only when both strings with one terminator fit; 1 done, 0 nothing done.
uint8_t STRNCAT(char* destination, const char* source, size_t size);
FILE* FOPEN(const char* path, const char* mode);

// Big-endian byte conversions; a null output is skipped.
void Convert_USHORT_To_Bytes(uint16_t value, uint8_t* msb, uint8_t* lsb);
uint16_t Convert_Bytes_To_USHORT(uint8_t msb, uint8_t lsb);
void Convert_ULONG_To_Bytes(uint32_t value, uint8_t* byte3, uint8_t* byte2, uint8_t* byte1,
                            uint8_t* byte0);
uint32_t Convert_Bytes_To_ULONG(uint8_t byte3, uint8_t byte2, uint8_t byte1, uint8_t byte0);
