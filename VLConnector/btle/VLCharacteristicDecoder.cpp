#include "VLConnector/btle/VLCharacteristicDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Scheduler.h"

using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;
using platform::ble::kPropertyWriteWithoutResponse;
using platform::ble::WriteType;

namespace {

// Seconds of throughput counting before one rate line is logged.
constexpr double kThroughputWindow = 10.0;
constexpr double kLockTimeout = 1.0;

}  // namespace

std::string VLCharacteristicDecoder::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return std::string("<") + className() + buf;
}

std::string VLCharacteristicDecoder::characteristicName() const {
    auto c = characteristic();
    return c ? VLBTLECharacteristic::stringFromCharacteristicUUID(c->uuid()) : "(null)";
}

std::shared_ptr<platform::ble::Characteristic> VLCharacteristicDecoder::characteristic() const {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    return characteristic_;
}

void VLCharacteristicDecoder::setCharacteristic(std::shared_ptr<platform::ble::Characteristic> c) {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    characteristic_ = std::move(c);
}

std::shared_ptr<platform::ble::Peripheral> VLCharacteristicDecoder::peripheral() const {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    return peripheral_;
}

std::shared_ptr<platform::ble::Service> VLCharacteristicDecoder::service() const {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    return service_;
}

void VLCharacteristicDecoder::reinitializeWithCharacteristic(
    std::shared_ptr<platform::ble::Characteristic> characteristic,
    std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType) {
    bool shouldRead;
    {
        std::lock_guard<platform::TimedMutex> guard(lock_);
        std::lock_guard<std::mutex> lock(bindingMutex_);
        peripheral_ = peripheral;
        characteristic_ = characteristic;
        service_ = characteristic ? characteristic->service() : nullptr;
        shouldRead = shouldPerformInitalRead_;
    }
    // The peripheral is asked with no lock held.
    if (!characteristic)
        return;
    uint32_t props = characteristic->properties();
    char propsLine[48];
    std::snprintf(propsLine, sizeof propsLine, "  - properties: 0x%02lX",
                  static_cast<unsigned long>(props));
    bool canRead = props & kPropertyRead;
    auto initialRead = [&] {
        if (canRead && shouldRead && peripheral)
            peripheral->readValue(characteristic);
    };
    switch (updateType) {
        case VLCharacteristicUpdateTypeRead:
            if (canRead && shouldRead) {
                if (peripheral)
                    peripheral->readValue(characteristic);
            } else {
                VL_DEBUG_LOG("ERROR:  read property not available for: %s",
                             characteristicName().c_str());
                VL_DEBUG_LOG("%s", propsLine);
            }
            break;
        case VLCharacteristicUpdateTypeNotify:
            if (props & (kPropertyNotify | kPropertyIndicate)) {
                if (peripheral)
                    peripheral->setNotifyValue(true, characteristic);
            } else if (VLUUIDServices::theString(characteristic->uuid()) != "2A19") {
                // A battery level without notifications is common and fine.
                VL_DEBUG_LOG("ERROR:  notify property not available for: %s",
                             characteristicName().c_str());
                VL_DEBUG_LOG("%s", propsLine);
            }
            initialRead();
            break;
        case VLCharacteristicUpdateTypeIndicate:
            if (props & (kPropertyIndicate | kPropertyNotify)) {
                if (peripheral)
                    peripheral->setNotifyValue(true, characteristic);
            } else {
                VL_DEBUG_LOG("ERROR:  indicate property not available for: %s",
                             characteristicName().c_str());
                VL_DEBUG_LOG("%s", propsLine);
            }
            initialRead();
            break;
        default:
            break;
    }
    didBindCharacteristic();
}

bool VLCharacteristicDecoder::decodeCharacteristicData() {
    return false;
}

void VLCharacteristicDecoder::takeCurrentValue() {
    takeCurrentValue(platform::Clock::referenceDateNow());
}

void VLCharacteristicDecoder::takeCurrentValue(double now) {
    auto c = characteristic();
    auto v = c ? c->value() : std::nullopt;
    value_ = v ? std::move(*v) : Bytes{};
    valueTime_ = now;
    parsing_ = false;
    parseOffset_ = 0;
}

bool VLCharacteristicDecoder::decodeCharacteristicDataUsingLock() {
    return decodeCharacteristicDataUsingLock(platform::Clock::referenceDateNow());
}

bool VLCharacteristicDecoder::decodeCharacteristicDataUsingLock(double now) {
    if (!lockBeforeTimeout(kLockTimeout)) {
        VL_DEBUG_LOG("%s Failed to obtain LOCK when decodingCharacterisitcData",
                     description().c_str());
        return false;
    }
    takeCurrentValue(now);
    bool decoded = false;
    try {
        decoded = decodeCharacteristicData();
    } catch (const VLUnpackBytesException& e) {
        // A short value must never take the Bluetooth queue down with it.
        VL_DEBUG_LOG("%s %s", description().c_str(), e.name().c_str());
        decoded = false;
    }
    if (decoded)
        dataTime_ = now;
    // The throughput window is the decoder's like its fields: two threads decoding the same
    // decoder must not both move it, so it is kept under the lock.
    bytesReceived_ += value_.size();
    if (dateReceived_ == 0) {
        dateReceived_ = now;
    } else if (now - dateReceived_ >= kThroughputWindow) {
        VL_DEBUG_LOG("%s: %1.2fbps", description().c_str(),
                     static_cast<double>(bytesReceived_) / (now - dateReceived_));
        bytesReceived_ = 0;
        dateReceived_ = now;
    }
    unlock();
    return decoded;
}

double VLCharacteristicDecoder::dateReceived() const {
    std::lock_guard<platform::TimedMutex> guard(lock_);
    return dateReceived_;
}

uint64_t VLCharacteristicDecoder::bytesReceived() const {
    std::lock_guard<platform::TimedMutex> guard(lock_);
    return bytesReceived_;
}

void VLCharacteristicDecoder::reset() {
    hasData_ = false;
    dataTime_ = 0;
}

void VLCharacteristicDecoder::resetUsingLock() {
    if (!lockBeforeTimeout(kLockTimeout)) {
        VL_DEBUG_LOG("%s Failed to obtain LOCK when reset", description().c_str());
        return;
    }
    reset();
    unlock();
}

bool VLCharacteristicDecoder::lockBeforeTimeout(double seconds) {
    // A free lock is taken at once, without reading the clock for a deadline. On the manual
    // clock every queue runs on this thread: nobody could let go meanwhile.
    bool locked = lock_.try_lock();
    if (!locked && platform::scheduler::mode() != platform::scheduler::Mode::Manual)
        locked = lock_.try_lock_for(std::chrono::duration<double>(seconds));
    if (!locked) {
        VL_DEBUG_LOG("%s Failed to obtain lockBeforeTimeout:%F", description().c_str(), seconds);
    } else {
        lockHolder_ = std::this_thread::get_id();
    }
    return locked;
}

void VLCharacteristicDecoder::unlock() {
    lockHolder_ = std::thread::id();
    lock_.unlock();
}

bool VLCharacteristicDecoder::readCharacteristic() {
    auto c = characteristic();
    auto p = peripheral();
    if (!c || !p || !(c->properties() & kPropertyRead)) {
        VL_DEBUG_LOG("ERROR:  failed to read: %s", characteristicName().c_str());
        return false;
    }
    p->readValue(c);
    return true;
}

void VLCharacteristicDecoder::issueWrite(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    std::span<const uint8_t> bytes, WriteType type) {
    peripheral->writeValue(Bytes(bytes.begin(), bytes.end()), characteristic, type);
}

bool VLCharacteristicDecoder::writeToCharacteristic(std::span<const uint8_t> bytes) {
    // Waits for a decode in progress, as every use of the decoder does; the peripheral is then
    // asked with no lock held.
    if (!lockBeforeTimeout(kLockTimeout))
        return false;
    unlock();
    auto c = characteristic();
    auto p = peripheral();
    auto s = service();
    bool issued = false;
    if (c && p && p->isConnected()) {
        auto services = p->services();
        // After a reconnection the old service object is gone: the write would go nowhere.
        if (s && std::find(services.begin(), services.end(), s) != services.end()) {
            auto type = (c->properties() & kPropertyWriteWithoutResponse)
                            ? WriteType::WithoutResponse
                            : WriteType::WithResponse;
            issueWrite(p, c, bytes, type);
            issued = true;
        }
    }
    return issued;
}

bool VLCharacteristicDecoder::writesWithResponse() const {
    auto c = characteristic();
    return c && !(c->properties() & kPropertyWriteWithoutResponse);
}

bool VLCharacteristicDecoder::writeToCharacteristic(std::span<const uint8_t> bytes,
                                                    bool withResponse) {
    auto c = characteristic();
    auto p = peripheral();
    if (!c || !p || !p->isConnected())
        return false;
    auto type = withResponse && (c->properties() & kPropertyWrite) ? WriteType::WithResponse
                                                                   : WriteType::WithoutResponse;
    issueWrite(p, c, bytes, type);
    return true;
}

bool VLCharacteristicDecoder::writeBytes(const uint8_t* bytes, size_t length) {
    if (!bytes && length)
        return false;
    return writeToCharacteristic(std::span<const uint8_t>(bytes, length));
}

bool VLCharacteristicDecoder::write(uint8_t b0) {
    uint8_t b[] = {b0};
    return writeToCharacteristic(b);
}

bool VLCharacteristicDecoder::write(uint8_t b0, uint8_t b1) {
    uint8_t b[] = {b0, b1};
    return writeToCharacteristic(b);
}

bool VLCharacteristicDecoder::write(uint8_t b0, uint8_t b1, uint8_t b2) {
    uint8_t b[] = {b0, b1, b2};
    return writeToCharacteristic(b);
}

bool VLCharacteristicDecoder::write(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    uint8_t b[] = {b0, b1, b2, b3};
    return writeToCharacteristic(b);
}

bool VLCharacteristicDecoder::write(uint8_t b0, const std::string& text) {
    Bytes b{b0};
    b.insert(b.end(), text.begin(), text.end());
    return writeToCharacteristic(b);
}

bool VLCharacteristicDecoder::characteristicDataParseBegin() {
    parsing_ = !value_.empty();
    parseOffset_ = 0;
    return parsing_;
}

void VLCharacteristicDecoder::parseUnderflow(const char* size) const {
    if (!parsing_ || value_.empty()) {
        throw VLUnpackBytesException("characteristicDataParse - no data to parse");
    }
    throw VLUnpackBytesException(
        std::string("characteristicDataParse - not enough bytes left to parse ") + size);
}

uint8_t VLCharacteristicDecoder::characteristicDataParseUint8() {
    if (!parsing_ || value_.size() < parseOffset_ + 1u)
        parseUnderflow("Uint8");
    return value_[parseOffset_++];
}

uint16_t VLCharacteristicDecoder::characteristicDataParseUint16() {
    if (!parsing_ || value_.size() < parseOffset_ + 2u)
        parseUnderflow("Uint16");
    uint16_t v = static_cast<uint16_t>(value_[parseOffset_] | value_[parseOffset_ + 1] << 8);
    parseOffset_ += 2;
    return v;
}

uint32_t VLCharacteristicDecoder::characteristicDataParseUint32() {
    if (!parsing_ || value_.size() < parseOffset_ + 4u)
        parseUnderflow("Uint32");
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | value_[parseOffset_ + i];
    parseOffset_ += 4;
    return v;
}

VLCharacteristicDecoder::Bytes VLCharacteristicDecoder::characteristicDataParseRemaining() {
    if (!parsing_ || value_.empty()) {
        throw VLUnpackBytesException("characteristicDataParse - no data to parse");
    }
    Bytes rest;
    if (parseOffset_ < value_.size())
        rest.assign(value_.begin() + parseOffset_, value_.end());
    parseOffset_ = static_cast<uint32_t>(value_.size());
    return rest;
}

namespace {

// The special codes of IEEE 11073 numbers, all with exponent 0: not a number (the largest
// positive mantissa), +infinity (one below), and, from the most negative mantissa up, not at
// this resolution, reserved and -infinity. None of them is a value.
bool isSpecialMantissa(uint32_t raw, unsigned bits) {
    const uint32_t largest = (1u << (bits - 1)) - 1;
    return raw == largest || raw == largest - 1 || (raw > largest && raw <= largest + 3);
}

}  // namespace

double VLCharacteristicDecoder::decimalValue(int32_t mantissa, int exponent) {
    // Powers of ten up to 10^22 are exact doubles: one division or product rounds once, to the
    // double nearest the decimal number.
    auto power = [](int k) {
        if (k > 22)
            return std::pow(10.0, k);
        double p = 1;
        for (int i = 0; i < k; ++i)
            p *= 10;
        return p;
    };
    return exponent < 0 ? mantissa / power(-exponent) : mantissa * power(exponent);
}

std::optional<float> VLCharacteristicDecoder::bytesToFloat(std::span<const uint8_t> b) {
    if (b.size() < 4)
        return std::nullopt;
    if (b[3] == 0 && isSpecialMantissa(b[0] | b[1] << 8 | static_cast<uint32_t>(b[2]) << 16, 24))
        return std::nullopt;
    int32_t mantissa = b[0] | b[1] << 8 | b[2] << 16;
    if (mantissa & 0x800000)
        mantissa -= 0x1000000;
    const int exponent = static_cast<int8_t>(b[3]);
    // A number beyond the float's range (exponents up to 127) is no value, never an infinity.
    const double value = decimalValue(mantissa, exponent);
    if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

std::optional<float> VLCharacteristicDecoder::bytesToSFloat(std::span<const uint8_t> b) {
    if (b.size() < 2)
        return std::nullopt;
    if ((b[1] >> 4) == 0 && isSpecialMantissa(b[0] | (b[1] & 0x0Fu) << 8, 12))
        return std::nullopt;
    int32_t mantissa = b[0] | (b[1] & 0x0F) << 8;
    if (mantissa & 0x800)
        mantissa -= 0x1000;
    int32_t exponent = b[1] >> 4;
    if (exponent & 0x8)
        exponent -= 0x10;
    return static_cast<float>(decimalValue(mantissa, exponent));
}

std::optional<double> VLCharacteristicDecoder::bytesToTimestamp(std::span<const uint8_t> b) {
    if (b.size() < 7)
        return std::nullopt;
    unsigned year = b[0] | b[1] << 8;
    unsigned month = b[2], day = b[3], hours = b[4], minutes = b[5], seconds = b[6];
    // The standard uses 0 for a field it does not give.
    if (year == 0)
        year = 1970;
    if (month == 0)
        month = 1;
    if (day == 0)
        day = 1;
    if (year > 9999 || month > 12 || hours > 23 || minutes > 59 || seconds > 59)
        return 0.0;
    std::tm tm{};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hours);
    tm.tm_min = static_cast<int>(minutes);
    tm.tm_sec = static_cast<int>(seconds);
    tm.tm_isdst = -1;
    std::tm check = tm;
    std::time_t t = std::mktime(&check);
    // A day that does not exist in its month is normalised by mktime: refuse it.
    if (t == static_cast<std::time_t>(-1) && !(check.tm_year == tm.tm_year))
        return 0.0;
    if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon)
        return 0.0;
    return static_cast<double>(t) - platform::kReferenceDateOffset;
}
