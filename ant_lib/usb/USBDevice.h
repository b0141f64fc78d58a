#pragma once
// Records of ANT USB sticks. On Linux a stick shows up as a serial tty (ttyUSBn or ttyACMn),
// found through sysfs; its record carries the tty path and the USB identity read there.

#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint16_t USB_ANT_VID = 0x0FCF;

// Device types, also the bits of the stick front's kind mask.
inline constexpr uint8_t DEVICE_TYPE_SI = 1;        // serial tty of the stick
inline constexpr uint8_t DEVICE_TYPE_IOKIT = 4;     // bulk endpoints
inline constexpr uint8_t DEVICE_TYPE_SI_IOKIT = 8;  // CP210x bridge programmed directly

class USBDevice {
  public:
    virtual ~USBDevice() = default;
    virtual uint16_t GetVid() const = 0;
    virtual uint16_t GetPid() const = 0;
    virtual uint32_t GetSerialNumber() const = 0;
    virtual bool GetProductDescription(uint8_t* buffer, uint16_t size) const = 0;
    virtual bool GetSerialString(uint8_t* buffer, uint16_t size) const = 0;
    virtual uint8_t GetDeviceType() const = 0;
    virtual bool USBReset() { return true; }
    virtual std::unique_ptr<USBDevice> Clone() const = 0;

  protected:
    // How every kind of record hands out its texts: the whole description with its end, or
    // nothing when it does not fit; the 256 bytes of the serial text, or as many as fit (false).
    static bool CopyProductDescription(const char* description, uint8_t* buffer, uint16_t size);
    static bool CopySerialString(const uint8_t (&serial)[256], uint8_t* buffer, uint16_t size);
};

class USBDeviceSI : public USBDevice {
  public:
    USBDeviceSI() = default;
    // A record that knows only its tty path.
    explicit USBDeviceSI(const std::string& calloutPath);
    USBDeviceSI(const std::string& calloutPath, uint16_t vid, uint16_t pid,
                const std::string& product, const std::string& serial, uint32_t locationId);

    uint16_t GetVid() const override { return usVid; }
    uint16_t GetPid() const override { return usPid; }
    uint32_t GetSerialNumber() const override { return ulSerialNumber; }
    bool GetProductDescription(uint8_t* buffer, uint16_t size) const override;
    bool GetSerialString(uint8_t* buffer, uint16_t size) const override;
    uint8_t GetDeviceType() const override { return DEVICE_TYPE_SI; }
    std::unique_ptr<USBDevice> Clone() const override {
        return std::make_unique<USBDeviceSI>(*this);
    }

    const char* GetCalloutPath() const { return szCalloutPath; }
    uint32_t GetLocationId() const { return ulLocationId; }

  private:
    uint16_t usVid = 0;
    uint16_t usPid = 0;
    uint32_t ulSerialNumber = 0;
    char szCalloutPath[255] = {};
    char szProductDescription[256] = {};
    uint8_t aucSerialString[256] = {};
    uint32_t ulLocationId = 0;
};
