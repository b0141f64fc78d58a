#pragma once
// Reading an ANT-FS directory: the file a client returns for file index 0, a 16-byte header
// (version 1, entry length 16) followed by 16-byte entries.

#include <cstdint>

struct ANTFS_DIRECTORY_ENTRY {
    uint16_t usFileIndex = 0;
    uint8_t ucFileDataType = 0;  // 0x80 = FIT
    uint8_t ucFileSubType = 0;   // for FIT: 4 = activity
    uint16_t usFileNumber = 0;
    uint8_t ucSpecificFlags = 0;
    uint8_t ucGeneralFlags = 0;  // bit 7 readable, bit 4 archived
    uint32_t ulFileSize = 0;
    uint32_t ulDate = 0;
};

// Entries in a valid directory of at least 32 bytes; 0 otherwise. Partial entries do not count.
uint32_t ANTFSDir_GetNumberOfFileEntries(const void* directory, uint32_t length);
bool ANTFSDir_LookupFileEntry(const void* directory, uint32_t length, uint32_t entry,
                              ANTFS_DIRECTORY_ENTRY* out);
// Indexes of readable, not archived FIT activity files, in directory order; either output may
// be null.
bool ANTFSDir_GetNewFileList(const void* directory, uint32_t length, uint16_t* list,
                             uint16_t* count);
bool ANTFSDir_LookupFileIndex(const void* directory, uint32_t length, uint16_t fileIndex,
                              ANTFS_DIRECTORY_ENTRY* out);
