#include "ant_lib/antfs/ANTFSDir.h"

namespace {

constexpr uint32_t kHeader = 16;
constexpr uint32_t kEntry = 16;

bool valid(const void* directory, uint32_t length) {
    const auto* d = static_cast<const uint8_t*>(directory);
    return d != nullptr && length >= 2 && d[0] == 1 && d[1] == kEntry;
}

uint32_t entries(uint32_t length) {
    return length >= kHeader + kEntry ? (length - kHeader) / kEntry : 0;
}

void read(const uint8_t* p, ANTFS_DIRECTORY_ENTRY* out) {
    out->usFileIndex = static_cast<uint16_t>(p[0] | (p[1] << 8));
    out->ucFileDataType = p[2];
    out->ucFileSubType = p[3];
    out->usFileNumber = static_cast<uint16_t>(p[4] | (p[5] << 8));
    out->ucSpecificFlags = p[6];
    out->ucGeneralFlags = p[7];
    out->ulFileSize = p[8] | (p[9] << 8) | (p[10] << 16) | (static_cast<uint32_t>(p[11]) << 24);
    out->ulDate = p[12] | (p[13] << 8) | (p[14] << 16) | (static_cast<uint32_t>(p[15]) << 24);
}

}  // namespace

uint32_t ANTFSDir_GetNumberOfFileEntries(const void* directory, uint32_t length) {
    return valid(directory, length) ? entries(length) : 0;
}

bool ANTFSDir_LookupFileEntry(const void* directory, uint32_t length, uint32_t entry,
                              ANTFS_DIRECTORY_ENTRY* out) {
    if (!valid(directory, length) || out == nullptr || entry >= entries(length))
        return false;
    read(static_cast<const uint8_t*>(directory) + kHeader + kEntry * entry, out);
    return true;
}

bool ANTFSDir_GetNewFileList(const void* directory, uint32_t length, uint16_t* list,
                             uint16_t* count) {
    if (!valid(directory, length))
        return false;
    uint16_t found = 0;
    const uint32_t n = entries(length);
    for (uint32_t i = 0; i < n; ++i) {
        ANTFS_DIRECTORY_ENTRY e;
        read(static_cast<const uint8_t*>(directory) + kHeader + kEntry * i, &e);
        if (e.ucFileDataType == 0x80 && e.ucFileSubType == 4 && (e.ucGeneralFlags & 0x90) == 0x80) {
            if (list != nullptr)
                list[found] = e.usFileIndex;
            ++found;
        }
    }
    if (count != nullptr)
        *count = found;
    return true;
}

bool ANTFSDir_LookupFileIndex(const void* directory, uint32_t length, uint16_t fileIndex,
                              ANTFS_DIRECTORY_ENTRY* out) {
    if (!valid(directory, length) || out == nullptr)
        return false;
    const uint32_t n = entries(length);
    for (uint32_t i = 0; i < n; ++i) {
        ANTFS_DIRECTORY_ENTRY e;
        read(static_cast<const uint8_t*>(directory) + kHeader + kEntry * i, &e);
        if (e.usFileIndex == fileIndex) {
            *out = e;
            return true;
        }
    }
    return false;
}
