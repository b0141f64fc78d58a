#pragma once
// Estimates of how full a display's RAM and flash would be with a configuration, one estimator
// per display model and firmware generation. The estimator a device needs is kept per device in
// the user defaults.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/plist/PlistValue.h"
#include "platform/plist/UserDefaults.h"

class VLDisplayConfiguration;
class VLDisplayPage;

// User-defaults entry: device identifier to calculator type.
inline constexpr const char* VLDisplayCalculatorTypeLookupKey =
    "VLConnector.framework.displayCalculatorTypeLookup";

class VLDisplayMemoryCalculator {
  public:
    virtual ~VLDisplayMemoryCalculator() = default;

    // Types 1 to 4; none for any other.
    static std::shared_ptr<VLDisplayMemoryCalculator> displayMemoryCalculatorForType(int32_t type);
    static int32_t latestCalculatorTypeForSensorSubType(int32_t subtype);
    static std::shared_ptr<VLDisplayMemoryCalculator> displayMemoryCalculatorForSensorSubType(
        int32_t subtype);
    // The calculator of the type, or else the latest one of the subtype.
    static std::shared_ptr<VLDisplayMemoryCalculator> displayMemoryCalculatorForType(
        int32_t type, int32_t subtype);

    static platform::PlistValue::Dict calculatorTypeForUUIDLookup(
        platform::UserDefaults& defaults = platform::UserDefaults::standard());
    static void saveCalculatorTypeForUUIDLookup(
        const platform::PlistValue::Dict& lookup,
        platform::UserDefaults& defaults = platform::UserDefaults::standard());
    static void setDisplayMemoryCalcuatorType(
        int32_t type, const std::optional<std::string>& deviceUUID,
        platform::UserDefaults& defaults = platform::UserDefaults::standard());
    static std::shared_ptr<VLDisplayMemoryCalculator> displayMemoryCalculatorForDeviceWithUUID(
        const std::optional<std::string>& deviceUUID,
        platform::UserDefaults& defaults = platform::UserDefaults::standard());

    virtual uint64_t ramAvailible() const { return 0; }
    virtual uint64_t ramSizeforDisplayConfiguration(VLDisplayConfiguration& configuration) const;
    virtual uint64_t ramSizeForDisplayPage(const VLDisplayPage& page) const { return 0; }
    virtual uint64_t flashAvailible() const { return 0; }
    // Encodes the configuration (assigning its binary keys when it has none yet).
    virtual uint64_t flashSizeforDisplayConfiguration(VLDisplayConfiguration& configuration) const {
        return 0;
    }
    virtual uint64_t flashSizeForDisplayPage(VLDisplayPage& page) const { return 0; }

    // Size over capacity, where 1.0 means full; 0.0 when the capacity is 0.
    double ramUsageForDisplayConfiguration(VLDisplayConfiguration& configuration) const;
    double ramUsageForDisplayPage(const VLDisplayPage& page) const;
    double flashUsageForDisplayConfiguration(VLDisplayConfiguration& configuration) const;
    double flashUsageForDisplayPage(VLDisplayPage& page) const;

  protected:
    // Fixed RAM of a configuration besides its pages.
    virtual uint64_t ramConfigurationOverhead() const { return 0; }
    // Binary image version whose size the flash estimate measures.
    virtual int64_t measuredBinaryVersion() const { return 0; }
    // Flash of a configuration and a page measured on the image of measuredBinaryVersion.
    uint64_t measuredFlashSize(VLDisplayConfiguration& configuration) const;
    uint64_t measuredFlashSize(VLDisplayPage& page) const;
};

class VLDisplayMemoryCalculatorGLANXv1 : public VLDisplayMemoryCalculator {
  public:
    uint64_t ramAvailible() const override { return 2000; }
    uint64_t ramSizeForDisplayPage(const VLDisplayPage& page) const override;
    uint64_t flashAvailible() const override { return 20000; }
    uint64_t flashSizeforDisplayConfiguration(VLDisplayConfiguration& c) const override {
        return measuredFlashSize(c);
    }
    uint64_t flashSizeForDisplayPage(VLDisplayPage& page) const override {
        return measuredFlashSize(page);
    }

  protected:
    uint64_t ramConfigurationOverhead() const override { return 18; }
    int64_t measuredBinaryVersion() const override { return 1; }
};

class VLDisplayMemoryCalculatorGLANXv2 : public VLDisplayMemoryCalculator {
  public:
    uint64_t ramAvailible() const override { return 2048; }
    uint64_t ramSizeForDisplayPage(const VLDisplayPage& page) const override;
    uint64_t flashAvailible() const override { return 20000; }
    uint64_t flashSizeforDisplayConfiguration(VLDisplayConfiguration& c) const override {
        return measuredFlashSize(c);
    }
    uint64_t flashSizeForDisplayPage(VLDisplayPage& page) const override {
        return measuredFlashSize(page);
    }

  protected:
    uint64_t ramConfigurationOverhead() const override { return 12; }
    int64_t measuredBinaryVersion() const override { return 3; }
};

class VLDisplayMemoryCalculatorGLANXv3 : public VLDisplayMemoryCalculatorGLANXv2 {
  public:
    uint64_t ramAvailible() const override { return 2060; }

  protected:
    uint64_t ramConfigurationOverhead() const override { return 24; }
};

class VLDisplayMemoryCalculatorTimexRunX50 : public VLDisplayMemoryCalculator {
  public:
    uint64_t flashAvailible() const override { return 4000; }
    uint64_t ramSizeforDisplayConfiguration(VLDisplayConfiguration&) const override { return 0; }
    uint64_t flashSizeforDisplayConfiguration(VLDisplayConfiguration& c) const override {
        return measuredFlashSize(c);
    }
    uint64_t flashSizeForDisplayPage(VLDisplayPage& page) const override {
        return measuredFlashSize(page);
    }

  protected:
    int64_t measuredBinaryVersion() const override { return 1; }
};
