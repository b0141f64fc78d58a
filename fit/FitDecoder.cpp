#include "fit/FitDecoder.h"

#include "fit/FitCRC.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Most fields have one, two or four bytes: those copies have a fixed size.
void copyField(uint8_t* to, const uint8_t* from, uint8_t size) {
    switch (size) {
        case 1:
            *to = *from;
            break;
        case 2:
            std::memcpy(to, from, 2);
            break;
        case 4:
            std::memcpy(to, from, 4);
            break;
        default:
            std::memcpy(to, from, size);
            break;
    }
}

}  // namespace

FitDecoder::FitDecoder() {
    init(true);
}

FitDecoder& FitDecoder::defaultDecoder() {
    static FitDecoder decoder;
    return decoder;
}

void FitDecoder::init(bool readFileHeader) {
    readPos_ = 0;
    terminal_ = FitConvertResult::Continue;
    forgetFile();
    if (readFileHeader) {
        startHeader();
    } else {
        state_ = State::RecordHeader;
        bytesLeft_ = 0;
        crc_ = 0;
    }
}

void FitDecoder::startHeader() {
    state_ = State::FileHeader;
    headerSize_ = 0;
    headerCount_ = 0;
    crc_ = 0;
    bytesLeft_ = 3;  // until the header says more
}

void FitDecoder::forgetFile() {
    timestamp_ = 0;
    lastTimeOffset_ = 0;
    mesgBytes_ = fieldIndex_ = fieldBytes_ = numFieldDefs_ = fieldDefsRead_ = 0;
    storingField_ = false;
    pendingTimeField_ = kNoTimeField;
    timestampOffset_ = 0xFF;
    localType_ = 0;
    // A file never decodes with the definitions of an earlier one.
    locals_.fill(LocalMesg{});
}

uint16_t FitDecoder::messageNumber() const {
    return locals_[localType_].globalMesgNum;
}

void FitDecoder::restoreFields(const void* previousRecord) {
    const LocalMesg& local = locals_[localType_];
    if (!local.profile || !previousRecord)
        return;
    const auto* previous = static_cast<const uint8_t*>(previousRecord);
    unsigned offset = 0;
    for (uint8_t i = 0; i < local.profile->numFields; ++i) {
        const uint8_t size = local.profile->fields[i].size;
        const bool carried =
            std::any_of(local.fields.begin(), local.fields.begin() + local.numStored,
                        [&](const StoredField& f) { return f.recordOffset == offset; });
        if (!carried)
            std::memcpy(mesg_.data() + offset, previous + offset, size);
        offset += size;
    }
}

FitConvertResult FitDecoder::fail(FitConvertResult result) {
    terminal_ = result;
    return result;
}

FitConvertResult FitDecoder::read(const void* data, uint32_t size) {
    if (terminal_ != FitConvertResult::Continue)
        return terminal_;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (bytes && readPos_ < size) {
        if (state_ == State::RecordHeader) {
            FitConvertResult result = FitConvertResult::Continue;
            if (readWholeMessage(bytes, size, result)) {
                if (result != FitConvertResult::Continue)
                    return result;
                continue;
            }
        } else if (state_ == State::FieldData) {
            const LocalMesg& local = locals_[localType_];
            if (!local.profile || fieldIndex_ >= local.numStored) {
                const uint32_t before = readPos_;
                skipRestOfMessage(bytes, size);
                if (readPos_ != before)
                    continue;
            }
        }
        const FitConvertResult result = step(bytes[readPos_++]);
        if (result != FitConvertResult::Continue)
            return result;
    }
    readPos_ = 0;
    return FitConvertResult::Continue;
}

uint64_t FitDecoder::bytesBeforeCrc() const {
    if (bytesLeft_ == 0)
        return UINT64_MAX;
    return bytesLeft_ > 2 ? bytesLeft_ - 2 : 0;
}

void FitDecoder::consume(const uint8_t* bytes, uint32_t n) {
    if (bytesLeft_ != 0) {
        crc_ = FitCRC_Update16(crc_, bytes + readPos_, n);
        bytesLeft_ -= n;
    }
    readPos_ += n;
}

bool FitDecoder::readWholeMessage(const uint8_t* bytes, uint32_t size, FitConvertResult& result) {
    const uint8_t header = bytes[readPos_];
    if ((header & 0xC0) == 0x40)
        return false;
    const bool compressed = header & 0x80;
    const uint8_t localType = compressed ? (header >> 5) & 0x03 : header & 0x0F;
    const LocalMesg& local = locals_[localType];
    // Undefined types, and messages with nothing to store (skipped in bulk once their header
    // is read), go the byte-at-a-time way.
    if (!local.defined || !local.profile || local.numStored == 0)
        return false;
    // Up to the last stored field: the result comes there, as it does a byte at a time.
    const uint32_t length = 1u + local.storedEnd;
    if (size - readPos_ < length || bytesBeforeCrc() < length)
        return false;

    if (compressed) {
        const uint8_t timeOffset = header & 0x1F;
        timestamp_ += static_cast<uint32_t>((timeOffset - lastTimeOffset_) & 0x1F);
        lastTimeOffset_ = timeOffset;
    }
    localType_ = localType;
    fieldBytes_ = 0;
    timestampOffset_ = local.timestampOffset;
    std::memcpy(mesg_.data(), local.invalidRecord, FIT_MESG_BUFFER_SIZE);
    if (compressed && timestampOffset_ != 0xFF)
        std::memcpy(&mesg_[timestampOffset_], &timestamp_, sizeof timestamp_);

    const uint8_t* message = bytes + readPos_ + 1;
    takeTimeBytes(message, 0, local.storedEnd);
    for (uint8_t i = 0; i < local.numStored; ++i) {
        const StoredField& field = local.fields[i];
        copyField(&mesg_[field.recordOffset], message + field.mesgOffset, field.size);
        if (local.needsFinish) {
            const FitConvertResult finished = finishField(field);
            if (finished != FitConvertResult::Continue) {
                // Where the byte-at-a-time way stops: after the field's last byte.
                consume(bytes, 1u + field.mesgOffset + field.size);
                result = finished;
                return true;
            }
        }
    }
    consume(bytes, length);
    mesgBytes_ = local.storedEnd;
    fieldIndex_ = local.numStored;
    state_ = mesgBytes_ == local.dataSize ? State::RecordHeader : State::FieldData;
    result = FitConvertResult::MessageAvailable;
    return true;
}

void FitDecoder::skipRestOfMessage(const uint8_t* bytes, uint32_t size) {
    const LocalMesg& local = locals_[localType_];
    const uint64_t n = std::min<uint64_t>(
        {static_cast<uint64_t>(local.dataSize - mesgBytes_), size - readPos_, bytesBeforeCrc()});
    if (n == 0)
        return;
    takeTimeBytes(bytes + readPos_, mesgBytes_, static_cast<uint32_t>(n));
    consume(bytes, static_cast<uint32_t>(n));
    mesgBytes_ = static_cast<uint16_t>(mesgBytes_ + n);
    if (mesgBytes_ == local.dataSize)
        state_ = State::RecordHeader;
}

FitConvertResult FitDecoder::step(uint8_t byte) {
    if (bytesLeft_ != 0) {
        crc_ = FitCRC_Get16(crc_, byte);
        const uint64_t was = bytesLeft_--;
        if (was == 1) {
            if (crc_ != 0)
                return fail(FitConvertResult::Error);
            // Files stored back to back: a byte that follows begins the next file's header.
            startHeader();
            return FitConvertResult::EndOfFile;
        }
        if (was == 2) {
            // First CRC byte: the data must have ended on a message boundary.
            if (state_ == State::RecordHeader)
                return FitConvertResult::Continue;
            return fail(FitConvertResult::Error);
        }
    }

    switch (state_) {
        case State::FileHeader:
            return readHeaderByte(byte);
        case State::RecordHeader:
            return readRecordHeader(byte);
        case State::FieldData:
            return readDataByte(byte);
        default:
            return readDefinitionByte(byte);
    }
}

FitConvertResult FitDecoder::readHeaderByte(uint8_t byte) {
    if (headerCount_ < FIT_HEADER_SIZE)
        mesg_[headerCount_] = byte;
    ++headerCount_;
    if (headerCount_ == 1) {
        // The record that the last read answered stays valid until this read; from here on
        // this is a new file.
        forgetFile();
        headerSize_ = byte;
        // A shorter header has no data size or ".FIT" mark to read.
        if (headerSize_ < FIT_MIN_HEADER_SIZE)
            return fail(FitConvertResult::Error);
        bytesLeft_ = static_cast<uint64_t>(headerSize_) + 2;
    }
    if (headerCount_ != headerSize_)
        return FitConvertResult::Continue;

    bytesLeft_ = static_cast<uint64_t>(readLE32(&mesg_[4])) + 2;
    const FitConvertResult checked = Fit_CheckFileHeader(mesg_.data());
    if (checked != FitConvertResult::Continue)
        return fail(checked);
    state_ = State::RecordHeader;
    return FitConvertResult::Continue;
}

FitConvertResult FitDecoder::readRecordHeader(uint8_t byte) {
    if (byte & 0x80) {
        // Compressed timestamp: the offset counts seconds modulo 32 from the running timestamp.
        const uint8_t timeOffset = byte & 0x1F;
        timestamp_ += static_cast<uint32_t>((timeOffset - lastTimeOffset_) & 0x1F);
        lastTimeOffset_ = timeOffset;
        const FitConvertResult result = startDataMessage((byte >> 5) & 0x03);
        if (result == FitConvertResult::Continue && timestampOffset_ != 0xFF)
            std::memcpy(&mesg_[timestampOffset_], &timestamp_, sizeof timestamp_);
        return result;
    }
    if (byte & 0x40) {
        localType_ = byte & 0x0F;
        LocalMesg& local = locals_[localType_];
        local.defined = false;
        local.dataSize = 0;
        local.numStored = 0;
        local.storedEnd = 0;
        local.needsFinish = false;
        local.timeFieldOffset = kNoTimeField;
        state_ = State::Reserved;
        return FitConvertResult::Continue;
    }
    return startDataMessage(byte & 0x0F);
}

FitConvertResult FitDecoder::startDataMessage(uint8_t localType) {
    localType_ = localType;
    const LocalMesg& local = locals_[localType];
    // Without a definition there is no way to know how long the message is.
    if (!local.defined)
        return fail(FitConvertResult::Error);
    mesgBytes_ = fieldIndex_ = fieldBytes_ = 0;
    timestampOffset_ = local.timestampOffset;
    if (local.profile)
        std::memcpy(mesg_.data(), local.invalidRecord, FIT_MESG_BUFFER_SIZE);
    state_ = local.dataSize == 0 ? State::RecordHeader : State::FieldData;
    return FitConvertResult::Continue;
}

FitConvertResult FitDecoder::readDefinitionByte(uint8_t byte) {
    LocalMesg& local = locals_[localType_];
    switch (state_) {
        case State::Reserved:
            local.reserved = byte;
            state_ = State::Arch;
            break;
        case State::Arch:
            local.arch = byte;
            state_ = State::GlobalNum0;
            break;
        case State::GlobalNum0:
            globalNumFirstByte_ = byte;
            state_ = State::GlobalNum1;
            break;
        case State::GlobalNum1:
            local.globalMesgNum = (local.arch & 1)
                                      ? static_cast<uint16_t>(globalNumFirstByte_ << 8 | byte)
                                      : static_cast<uint16_t>(byte << 8 | globalNumFirstByte_);
            local.numStored = 0;
            local.profile = Fit_GetMesgDef(local.globalMesgNum);
            local.invalidRecord = Fit_InvalidRecord(local.profile);
            local.timestampOffset = Fit_GetFieldOffset(local.profile, FIT_FIELD_NUM_TIMESTAMP);
            state_ = State::NumFields;
            break;
        case State::NumFields:
            numFieldDefs_ = byte;
            fieldDefsRead_ = 0;
            if (numFieldDefs_ == 0) {
                local.defined = true;
                state_ = State::RecordHeader;
            } else {
                state_ = State::FieldNum;
            }
            break;
        case State::FieldNum: {
            storingField_ = false;
            pendingTimeField_ = byte == FIT_FIELD_NUM_TIMESTAMP ? local.dataSize : kNoTimeField;
            const FitMesgDef* profile = local.profile;
            unsigned recordOffset = 0;
            for (uint8_t k = 0; profile && k < profile->numFields; ++k) {
                if (profile->fields[k].fieldNum == byte) {
                    pendingField_.mesgOffset = local.dataSize;
                    pendingField_.recordOffset = static_cast<uint8_t>(recordOffset);
                    pendingField_.size = profile->fields[k].size;
                    storingField_ = true;
                    break;
                }
                recordOffset += profile->fields[k].size;
            }
            state_ = State::FieldSize;
            break;
        }
        case State::FieldSize:
            // 255 fields of 255 bytes at most: the sum stays within 16 bits.
            local.dataSize = static_cast<uint16_t>(local.dataSize + byte);
            // A timestamp is four bytes; a shorter field of its number is none, and, as for every
            // field, the last definition of it counts.
            if (pendingTimeField_ != kNoTimeField && byte < sizeof(uint32_t)) {
                local.timeFieldOffset = kNoTimeField;
                pendingTimeField_ = kNoTimeField;
            }
            if (storingField_) {
                // A field of no bytes carries nothing; storing it would stall the field walk.
                if (byte == 0)
                    storingField_ = false;
                else
                    pendingField_.size = std::min(pendingField_.size, byte);
            }
            state_ = State::FieldType;
            break;
        case State::FieldType:
            if (pendingTimeField_ != kNoTimeField) {
                local.timeFieldOffset = pendingTimeField_;
                local.timeFieldSwapped =
                    (byte & FIT_BASE_TYPE_ENDIAN_FLAG) && (local.arch & 1) != Fit_GetArch();
                pendingTimeField_ = kNoTimeField;
            }
            if (storingField_) {
                pendingField_.baseType = byte;
                storeField(local);
                storingField_ = false;
            }
            if (++fieldDefsRead_ == numFieldDefs_) {
                local.defined = true;
                state_ = State::RecordHeader;
            } else {
                state_ = State::FieldNum;
            }
            break;
        default:
            break;
    }
    return FitConvertResult::Continue;
}

FitConvertResult FitDecoder::readDataByte(uint8_t byte) {
    const LocalMesg& local = locals_[localType_];
    takeTimeBytes(&byte, mesgBytes_, 1);
    ++mesgBytes_;
    if (mesgBytes_ == local.dataSize)
        state_ = State::RecordHeader;
    if (!local.profile || fieldIndex_ >= local.numStored)
        return FitConvertResult::Continue;

    const StoredField& field = local.fields[fieldIndex_];
    if (mesgBytes_ != field.mesgOffset + fieldBytes_ + 1)
        return FitConvertResult::Continue;
    mesg_[field.recordOffset + fieldBytes_] = byte;
    ++fieldBytes_;
    if (fieldBytes_ < field.size)
        return FitConvertResult::Continue;

    const FitConvertResult result = finishField(field);
    if (result != FitConvertResult::Continue)
        return result;
    fieldBytes_ = 0;
    if (++fieldIndex_ < local.numStored)
        return FitConvertResult::Continue;
    return FitConvertResult::MessageAvailable;
}

void FitDecoder::storeField(LocalMesg& local) {
    // A profile field defined again: the last definition counts, as its bytes come last.
    auto* const begin = local.fields.begin();
    auto* const end = std::remove_if(begin, begin + local.numStored, [&](const StoredField& f) {
        return f.recordOffset == pendingField_.recordOffset;
    });
    local.numStored = static_cast<uint8_t>(end - begin);
    // One stored field per profile field, so the table always has room.
    local.fields[local.numStored++] = pendingField_;
    local.storedEnd = static_cast<uint16_t>(pendingField_.mesgOffset + pendingField_.size);
    local.needsFinish |=
        pendingField_.baseType == FIT_BASE_TYPE_STRING ||
        ((pendingField_.baseType & FIT_BASE_TYPE_ENDIAN_FLAG) && (local.arch & 1) != Fit_GetArch());
}

void FitDecoder::takeTimeBytes(const uint8_t* bytes, uint32_t at, uint32_t n) {
    const LocalMesg& local = locals_[localType_];
    const uint32_t field = local.timeFieldOffset;
    if (field == kNoTimeField)
        return;
    const uint32_t fieldEnd = field + static_cast<uint32_t>(timeBytes_.size());
    const uint32_t begin = std::max(at, field);
    const uint32_t end = std::min(at + n, fieldEnd);
    if (begin >= end)
        return;
    std::memcpy(&timeBytes_[begin - field], bytes + (begin - at), end - begin);
    if (end != fieldEnd)
        return;
    // Every timestamp a message carries is the base of the compressed ones after it, whether
    // the profile knows the message or not.
    if (local.timeFieldSwapped)
        std::reverse(timeBytes_.begin(), timeBytes_.end());
    const uint32_t timestamp = readLE32(timeBytes_.data());
    if (timestamp != FIT_DATE_TIME_INVALID) {
        timestamp_ = timestamp;
        lastTimeOffset_ = timestamp & 0x1F;
    }
}

FitConvertResult FitDecoder::finishField(const StoredField& field) {
    uint8_t* value = &mesg_[field.recordOffset];
    const LocalMesg& local = locals_[localType_];
    if ((field.baseType & FIT_BASE_TYPE_ENDIAN_FLAG) && (local.arch & 1) != Fit_GetArch()) {
        const uint8_t typeNum = field.baseType & FIT_BASE_TYPE_NUM_MASK;
        if (typeNum >= FIT_BASE_TYPE_COUNT)
            return fail(FitConvertResult::Error);
        const uint8_t elementSize = kFitBaseTypes[typeNum].size;
        for (unsigned i = 0; i + elementSize <= field.size; i += elementSize)
            std::reverse(value + i, value + i + elementSize);
    }
    if (field.baseType == FIT_BASE_TYPE_STRING) {
        // A character cut by the field's end is cleared, so the text stays valid UTF-8.
        for (unsigned i = 0; i < field.size;) {
            unsigned length = static_cast<unsigned>(std::countl_one(value[i]));
            if (length == 0)
                length = 1;
            if (i + length > field.size) {
                std::memset(value + i, 0, field.size - i);
                break;
            }
            i += length;
        }
    }
    return FitConvertResult::Continue;
}
