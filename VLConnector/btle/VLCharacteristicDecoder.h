#pragma once
// Base of every object that owns one GATT characteristic of a connected peripheral: binds it
// (read, notify or indicate), decodes its value into typed fields under its own lock, writes to
// it, and offers a parse cursor and the IEEE 11073 number readers.
//
// Values arrive and are decoded on the Bluetooth queue; snapshots read the fields on the main
// thread under the same lock. The lock is not recursive: code running inside
// decodeCharacteristicData() must not write or reset through this decoder. The peripheral is
// never asked for anything (read, write, subscribe) while the lock is held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "platform/ble/Peripheral.h"
#include "platform/runtime/TimedMutex.h"

enum VLCharacteristicUpdateType : int32_t {
    VLCharacteristicUpdateTypeNone = 0,  // only binds
    VLCharacteristicUpdateTypeRead = 1,
    VLCharacteristicUpdateTypeNotify = 2,
    VLCharacteristicUpdateTypeIndicate = 3,
};

class VLCharacteristicDecoder : public std::enable_shared_from_this<VLCharacteristicDecoder> {
  public:
    using Bytes = std::vector<uint8_t>;

    VLCharacteristicDecoder() = default;
    virtual ~VLCharacteristicDecoder() = default;
    VLCharacteristicDecoder(const VLCharacteristicDecoder&) = delete;
    VLCharacteristicDecoder& operator=(const VLCharacteristicDecoder&) = delete;

    // Creates a decoder and resets it (the most derived reset), as every decoder starts.
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        auto decoder = std::make_shared<T>(std::forward<Args>(args)...);
        decoder->reset();
        return decoder;
    }
    // make(), then binds the characteristic with the initial read enabled.
    template <class T, class... Args>
    static std::shared_ptr<T> initWithCharacteristic(
        std::shared_ptr<platform::ble::Characteristic> characteristic,
        std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType, Args&&... args) {
        auto decoder = make<T>(std::forward<Args>(args)...);
        decoder->setShouldPerformInitalRead(true);
        decoder->reinitializeWithCharacteristic(std::move(characteristic), std::move(peripheral),
                                                updateType);
        return decoder;
    }

    // Binds (or re-binds after a reconnection) and subscribes or reads by update type.
    void reinitializeWithCharacteristic(
        std::shared_ptr<platform::ble::Characteristic> characteristic,
        std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType);

    // Decoding. decodeCharacteristicData() runs on the value taken by the locked form, which
    // reads the clock once for the value (its arrival time, valueTime()); a caller that has
    // read it already for the same notification hands it over.
    virtual bool decodeCharacteristicData();
    bool decodeCharacteristicDataUsingLock();
    bool decodeCharacteristicDataUsingLock(double now);
    virtual void reset();
    void resetUsingLock();
    bool lockBeforeTimeout(double seconds);
    void unlock();
    // Whether the calling thread holds the lock taken by lockBeforeTimeout() (it is decoding
    // under it, for one): what it asks of the peripheral must wait until it lets go.
    bool isLockedByThisThread() const { return lockHolder_.load() == std::this_thread::get_id(); }

    // The value being decoded (taken from the characteristic by decodeCharacteristicDataUsingLock,
    // or by takeCurrentValue()).
    uint32_t characteristicDataLength() const { return static_cast<uint32_t>(value_.size()); }
    bool isCharacteristicDataAvailable() const { return !value_.empty(); }
    // The value's bytes, or null when there are none.
    const uint8_t* dataPtr() const { return value_.empty() ? nullptr : value_.data(); }
    std::span<const uint8_t> characteristicValue() const { return value_; }
    // When the value being decoded arrived, in seconds since 2001-01-01: every time a decoder
    // keeps for the value is this one, so the clock is read once per notification.
    double valueTime() const { return valueTime_; }
    // When the last value that decoded arrived (read under the lock, as the fields): the time of
    // the data the decoder holds, 0 before any and after a reset.
    double dataTime() const { return dataTime_; }
    // Takes the characteristic's current value as the value to decode, arrived at `now` (or
    // when it is taken).
    void takeCurrentValue();
    void takeCurrentValue(double now);

    // Reads the characteristic; NO (logged) without characteristic, peripheral or Read property.
    bool readCharacteristic();
    // Once no decode holds the lock (1.0 s at most; NO when one still does): YES only when the
    // write was issued, that is with a characteristic and a connected peripheral that still has
    // the characteristic's service. Without response when the characteristic offers it.
    bool writeToCharacteristic(std::span<const uint8_t> bytes);
    // Without the lock: YES only when the write was issued to a connected peripheral.
    bool writeToCharacteristic(std::span<const uint8_t> bytes, bool withResponse);
    // Whether writeToCharacteristic(bytes) writes with response (the device then answers each
    // write, with an error when it refuses it): the characteristic takes no write without.
    bool writesWithResponse() const;
    bool writeBytes(const uint8_t* bytes, size_t length);
    bool write(uint8_t b0);
    bool write(uint8_t b0, uint8_t b1);
    bool write(uint8_t b0, uint8_t b1, uint8_t b2);
    bool write(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    bool write(uint8_t b0, const std::string& text);

    // Parse cursor over the value; reads throw VLUnpackBytesException named
    // "characteristicDataParse - no data to parse" or "characteristicDataParse - not enough
    // bytes left to parse Uint8" (Uint16, Uint32), leaving the offset unchanged.
    bool characteristicDataParseBegin();
    uint8_t characteristicDataParseUint8();
    uint16_t characteristicDataParseUint16();
    uint32_t characteristicDataParseUint32();
    Bytes characteristicDataParseRemaining();

    // IEEE 11073 numbers; none when the bytes are too few or carry a special code (not a
    // number, not at this resolution, an infinity or the reserved code): those are no value.
    // The float is the one nearest the decimal number (worked out in double precision).
    static std::optional<float> bytesToFloat(std::span<const uint8_t> bytes);
    static std::optional<float> bytesToSFloat(std::span<const uint8_t> bytes);
    // mantissa x 10^exponent, the double nearest it for exponents of -22 to 22.
    static double decimalValue(int32_t mantissa, int exponent);
    // A 7-byte date-time (year u16, month, day, hours, minutes, seconds) in local time, as
    // seconds since 2001-01-01; 0 for a date that does not exist, none for too few bytes.
    static std::optional<double> bytesToTimestamp(std::span<const uint8_t> bytes);

    std::shared_ptr<platform::ble::Characteristic> characteristic() const;
    void setCharacteristic(std::shared_ptr<platform::ble::Characteristic> c);
    std::shared_ptr<platform::ble::Peripheral> peripheral() const;
    std::shared_ptr<platform::ble::Service> service() const;
    int32_t characteristicType() const { return characteristicType_; }
    bool hasData() const { return hasData_; }
    void setHasData(bool v) { hasData_ = v; }
    bool shouldPerformInitalRead() const { return shouldPerformInitalRead_; }
    void setShouldPerformInitalRead(bool v) { shouldPerformInitalRead_ = v; }
    // The current throughput window, read under the decoder lock (never call them while
    // holding it).
    double dateReceived() const;
    uint64_t bytesReceived() const;

    // "<ClassName: 0x...>" for the log.
    std::string description() const;
    virtual const char* className() const { return "VLCharacteristicDecoder"; }

  protected:
    // Called once the decoder is bound to a characteristic (and subscribed or read by its update
    // type), with no lock held: the characteristic can take writes now. Nothing in the base.
    virtual void didBindCharacteristic() {}
    void setCharacteristicType(int32_t type) { characteristicType_ = type; }
    std::string characteristicName() const;

    // Hands a write to the peripheral; a decoder that counts its writes' results takes them here.
    virtual void issueWrite(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                            const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                            std::span<const uint8_t> bytes, platform::ble::WriteType type);

  private:
    [[noreturn]] void parseUnderflow(const char* size) const;

    mutable std::mutex bindingMutex_;  // guards the three bindings against readers elsewhere
    std::shared_ptr<platform::ble::Service> service_;
    std::shared_ptr<platform::ble::Characteristic> characteristic_;
    std::shared_ptr<platform::ble::Peripheral> peripheral_;
    int32_t characteristicType_ = 0;
    bool hasData_ = false;
    bool shouldPerformInitalRead_ = false;
    Bytes value_;
    double valueTime_ = 0;
    double dataTime_ = 0;
    bool parsing_ = false;
    uint32_t parseOffset_ = 0;
    mutable platform::TimedMutex lock_;
    std::atomic<std::thread::id> lockHolder_{};
    double dateReceived_ = 0;  // 0: no window yet
    uint64_t bytesReceived_ = 0;
};
