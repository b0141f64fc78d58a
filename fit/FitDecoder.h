#pragma once
// The FIT decoder: a state machine that turns a FIT file into fixed records of the built-in
// profile, one data message at a time. A data message that lies whole in the caller's buffer is
// decoded in one step (its fields copied as the definition planned them, the CRC folded over its
// bytes at once); everything else (the file header, definitions, a message cut by the end of a
// buffer or by the file's CRC) goes a byte at a time. Both give the same records, results and
// offsets. Files stored back to back are read one after the other: after a file's correct end
// the next byte starts the next file's header. Each object decodes one input at a time, so
// several can be decoded at once with one object each; it allocates nothing.

#include <array>
#include <cstdint>

#include "fit/FitProfile.h"
#include "fit/FitTypes.h"

class FitDecoder {
  public:
    FitDecoder();

    // Starts a new file. With readFileHeader the decoder reads the file header and checks the
    // file's CRC and end; without it, it starts at a record header with no end detection. Every
    // local message definition is forgotten.
    void init(bool readFileHeader);

    // Consumes bytes from currentOffset() until it has something to report. The caller hands
    // the same buffer again after a result other than Continue; Continue means the buffer is
    // used up (the offset is back at 0) and the next call takes the following bytes. After
    // EndOfFile, bytes that follow are read as the next file (headers, definitions and the
    // running timestamp of its own, its CRC checked).
    FitConvertResult read(const void* data, uint32_t size);

    // Global message number of the local type last decoded.
    uint16_t messageNumber() const;
    // The decoded record; valid until the next read.
    const uint8_t* messageData() const { return mesg_.data(); }
    // Copies, from a previous record of the same message, every profile field the file's
    // definition does not carry.
    void restoreFields(const void* previousRecord);
    // Index of the next byte in the caller's buffer.
    uint32_t currentOffset() const { return readPos_; }

    // The process's default decoder, behind the FitConvert_* functions.
    static FitDecoder& defaultDecoder();

  private:
    enum class State : uint8_t {
        FileHeader,
        RecordHeader,
        Reserved,
        Arch,
        GlobalNum0,
        GlobalNum1,
        NumFields,
        FieldNum,
        FieldSize,
        FieldType,
        FieldData,
    };

    static constexpr uint16_t kNoTimeField = 0xFFFF;

    // A data message has up to 255 fields of up to 255 bytes: its sizes and offsets take 16 bits.
    struct StoredField {
        uint16_t mesgOffset = 0;   // offset in the file's data message
        uint8_t baseType = 0;      // from the file's definition
        uint8_t recordOffset = 0;  // offset in the record
        uint8_t size = 0;          // min(file size, profile size)
    };

    struct LocalMesg {
        bool defined = false;
        uint8_t reserved = 0;
        uint8_t arch = 0;  // bit 0: 1 = big-endian fields
        uint16_t globalMesgNum = FIT_MESG_NUM_INVALID;
        const FitMesgDef* profile = nullptr;
        const uint8_t* invalidRecord = nullptr;  // the profile's record of invalid values
        uint8_t timestampOffset = 0xFF;          // of field 253 in the record; 0xFF: none
        // Of the message's own timestamp (field 253, its first four bytes) in the file's data
        // message, stored or not: it moves the running timestamp. kNoTimeField: none.
        uint16_t timeFieldOffset = kNoTimeField;
        bool timeFieldSwapped = false;  // its bytes come in the other byte order
        uint8_t numStored = 0;
        uint16_t dataSize = 0;     // every field of the definition, stored or not
        uint16_t storedEnd = 0;    // bytes of the data message up to its last stored field
        bool needsFinish = false;  // a stored field to swap or a text to check
        // In message order, one per profile field (a field defined again replaces the earlier).
        std::array<StoredField, FIT_MAX_STORED_FIELDS> fields{};
    };

    // A data message whole in the buffer at the read position, before the file's CRC: decoded
    // in one step. False when it is not there whole (the byte-at-a-time path takes it).
    bool readWholeMessage(const uint8_t* bytes, uint32_t size, FitConvertResult& result);
    // The bytes of the current data message after its last stored field, as many as the buffer
    // holds before the file's CRC.
    void skipRestOfMessage(const uint8_t* bytes, uint32_t size);
    // Folds n bytes at the read position into the CRC and the bytes left, and moves past them.
    void consume(const uint8_t* bytes, uint32_t n);
    // Bytes that may be taken in one step before the file's CRC: the first CRC byte needs the
    // byte-at-a-time check.
    uint64_t bytesBeforeCrc() const;
    FitConvertResult step(uint8_t byte);
    FitConvertResult readHeaderByte(uint8_t byte);
    FitConvertResult readRecordHeader(uint8_t byte);
    FitConvertResult readDefinitionByte(uint8_t byte);
    FitConvertResult readDataByte(uint8_t byte);
    FitConvertResult startDataMessage(uint8_t localType);
    FitConvertResult finishField(const StoredField& field);
    // Takes n bytes of the current data message, from its byte `at` on, where they hold the
    // message's timestamp; with its last byte the running timestamp moves to it (when valid).
    void takeTimeBytes(const uint8_t* bytes, uint32_t at, uint32_t n);
    // Takes the field definition just read into the local type's stored fields.
    void storeField(LocalMesg& local);
    FitConvertResult fail(FitConvertResult result);
    // Waits for a file header: at the start, and after each file's correct end.
    void startHeader();
    // Drops what belongs to one file: its definitions and running timestamp.
    void forgetFile();

    // Bytes still expected up to and including the file's CRC; 0 = no end-of-file accounting.
    // Wider than the header's size field so that no size wraps it to 0.
    uint64_t bytesLeft_ = 0;
    uint32_t readPos_ = 0;
    uint32_t timestamp_ = 0;
    uint8_t lastTimeOffset_ = 0;
    uint16_t crc_ = 0;
    State state_ = State::FileHeader;
    // Set once the file failed (error, unsupported protocol, not FIT): every later read
    // answers it again until init().
    FitConvertResult terminal_ = FitConvertResult::Continue;

    uint8_t headerSize_ = 0;
    uint8_t headerCount_ = 0;
    alignas(8) std::array<uint8_t, FIT_MESG_BUFFER_SIZE> mesg_{};

    uint8_t localType_ = 0;
    uint16_t mesgBytes_ = 0;     // bytes of the current data message consumed
    uint8_t fieldIndex_ = 0;     // current stored field
    uint8_t fieldBytes_ = 0;     // bytes stored of the current field
    uint8_t numFieldDefs_ = 0;   // field definitions announced
    uint8_t fieldDefsRead_ = 0;  // field definitions read so far
    bool storingField_ = false;  // the field definition being read is stored
    StoredField pendingField_;   // the stored field being defined, until its base type
    // The field being defined is a timestamp: at this offset of the data message (until its
    // base type); kNoTimeField otherwise.
    uint16_t pendingTimeField_ = kNoTimeField;
    std::array<uint8_t, 4> timeBytes_{};  // of the current data message's timestamp
    uint8_t timestampOffset_ = 0xFF;
    uint8_t globalNumFirstByte_ = 0;
    std::array<LocalMesg, FIT_LOCAL_MESGS> locals_{};
};
