#include "ant_lib/system/DSIString.h"

#include <cstdarg>
#include <cstring>

int SNPRINTF(char* buffer, size_t size, const char* format, ...) {
    if (size == 0 || buffer == nullptr)
        return -1;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    buffer[size - 1] = '\0';
    if (length < 0)
        return length;
    return static_cast<size_t>(length) > size - 1 ? static_cast<int>(size - 1) : length;
}

uint8_t STRNCPY(char* destination, const char* source, size_t size) {
    if (destination == nullptr || source == nullptr || size == 0)
        return 0;
    if (std::strlen(source) + 1 > size)
        return 0;
    std::strcpy(destination, source);
    destination[size - 1] = '\0';
    return 1;
}

uint8_t STRNCAT(char* destination, const char* source, size_t size) {
    if (destination == nullptr || source == nullptr || size == 0)
        return 0;
    const size_t existing = strnlen(destination, size);
    if (existing > size - 1)
        return 0;
    if (existing + std::strlen(source) + 1 > size)
        return 0;
    std::strcat(destination, source);
    return 1;
}

FILE* FOPEN(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

void Convert_USHORT_To_Bytes(uint16_t value, uint8_t* msb, uint8_t* lsb) {
    if (msb != nullptr)
        *msb = static_cast<uint8_t>(value >> 8);
    if (lsb != nullptr)
        *lsb = static_cast<uint8_t>(value);
}

uint16_t Convert_Bytes_To_USHORT(uint8_t msb, uint8_t lsb) {
    return static_cast<uint16_t>(msb * 256 + lsb);
}

void Convert_ULONG_To_Bytes(uint32_t value, uint8_t* byte3, uint8_t* byte2, uint8_t* byte1,
                            uint8_t* byte0) {
    if (byte3 != nullptr)
        *byte3 = static_cast<uint8_t>(value >> 24);
    if (byte2 != nullptr)
        *byte2 = static_cast<uint8_t>(value >> 16);
    if (byte1 != nullptr)
        *byte1 = static_cast<uint8_t>(value >> 8);
    if (byte0 != nullptr)
        *byte0 = static_cast<uint8_t>(value);
}

uint32_t Convert_Bytes_To_ULONG(uint8_t byte3, uint8_t byte2, uint8_t byte1, uint8_t byte0) {
    return (static_cast<uint32_t>(byte3) << 24) | (static_cast<uint32_t>(byte2) << 16) |
           (static_cast<uint32_t>(byte1) << 8) | byte0;
}
