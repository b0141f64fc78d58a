#include "VLConnector/calibration/VLCalibrationLinks.h"

namespace {
template <typename T>
bool take(const std::any& value, double& out) {
    if (const T* v = std::any_cast<T>(&value)) {
        out = static_cast<double>(*v);
        return true;
    }
    return false;
}
}  // namespace

std::optional<double> VLCalibrationNumber(const std::map<std::string, std::any>& userInfo,
                                          const std::string& key) {
    auto it = userInfo.find(key);
    if (it == userInfo.end())
        return std::nullopt;
    const std::any& v = it->second;
    double out = 0;
    if (take<uint8_t>(v, out) || take<int8_t>(v, out) || take<uint16_t>(v, out) ||
        take<int16_t>(v, out) || take<uint32_t>(v, out) || take<int32_t>(v, out) ||
        take<uint64_t>(v, out) || take<int64_t>(v, out) || take<float>(v, out) ||
        take<double>(v, out) || take<bool>(v, out))
        return out;
    if (const auto* o = std::any_cast<std::optional<double>>(&v))
        return *o;
    return std::nullopt;
}

std::optional<VLError> VLCalibrationUnderlyingError(
    const std::map<std::string, std::any>& userInfo) {
    auto it = userInfo.find(VLCalibrationNotifications::kUnderlyingErrorKey);
    if (it == userInfo.end())
        return std::nullopt;
    if (const auto* e = std::any_cast<VLError>(&it->second))
        return *e;
    if (const auto* e = std::any_cast<std::optional<VLError>>(&it->second))
        return *e;
    return std::nullopt;
}
