#include "VLConnector/calibration/VLFilter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

void VLFilter::initWithQueueLength(int32_t length) {
    queueLength_ = length;
    reset();
}

void VLFilter::addSampleWithValue(double value) {
    if (std::isfinite(value))
        addFiniteSample(value);
}

void VLFilter::addFiniteSample(double) {}

std::vector<std::optional<double>> VLFilter::filterSamplesInArray(
    const std::vector<double>& samples) {
    std::vector<std::optional<double>> out;
    out.reserve(samples.size());
    for (double sample : samples) {
        addSampleWithValue(sample);
        out.push_back(currentSampleFiltered_);
    }
    return out;
}

void VLFilter::reset() {
    if (queueLength_ != 0)
        queue_.clear();
    currentSampleFiltered_ = 0.0;
}

void VLFilter::resetWithCurrentValue(double value) {
    reset();
    addSampleWithValue(value);
}

VLExponentialSmoothingFilter::VLExponentialSmoothingFilter()
    : VLExponentialSmoothingFilter(0.25, 1) {}

VLExponentialSmoothingFilter::VLExponentialSmoothingFilter(double smoothingFactor)
    : VLExponentialSmoothingFilter(smoothingFactor, 1) {}

VLExponentialSmoothingFilter::VLExponentialSmoothingFilter(double smoothingFactor,
                                                           int32_t initialAverage)
    : smoothingFactor_(smoothingFactor), initialAverage_(initialAverage) {}

void VLExponentialSmoothingFilter::addFiniteSample(double value) {
    int32_t n = count_++;
    if (n >= initialAverage_) {
        double previous = currentSampleFiltered_.value_or(0.0);
        currentSampleFiltered_ = previous * (1.0 - smoothingFactor_) + smoothingFactor_ * value;
        return;
    }
    sum_ += value;
    // Each sample's share of the mean so far: no step leaves the range of the samples.
    const double samples = static_cast<double>(count_);
    initialMean_ = initialMean_ / samples * (samples - 1.0) + value / samples;
    if (count_ == initialAverage_)
        currentSampleFiltered_ = std::isfinite(sum_) ? sum_ / count_ : initialMean_;
}

VLMovingAverageFilter::VLMovingAverageFilter(int32_t length) {
    initWithQueueLength(length);
}

void VLMovingAverageFilter::initWithQueueLength(int32_t length) {
    // A zero or negative window would divide by an empty queue; one sample is the least.
    length = std::max<int32_t>(length, 1);
    VLFilter::initWithQueueLength(length);
    filterSize_ = length;
}

void VLMovingAverageFilter::addFiniteSample(double value) {
    if (static_cast<int32_t>(queue_.size()) >= filterSize_ && !queue_.empty()) {
        sum_ -= queue_.front();
        queue_.pop_front();
    }
    sum_ += value;
    queue_.push_back(value);
    // Samples near the largest double can overflow the running sum, and a sum that held them
    // has lost the small ones beside them. Until every sample of that window has left, the sum
    // is taken afresh from the window at each step; then the running sum is exact again.
    if (!std::isfinite(sum_))
        recountsLeft_ = filterSize_;
    if (recountsLeft_ > 0) {
        --recountsLeft_;
        sum_ = std::accumulate(queue_.begin(), queue_.end(), 0.0);
    }
    currentSampleFiltered_ = sum_ / static_cast<double>(queue_.size());
}

void VLMovingAverageFilter::reset() {
    sum_ = 0;
    recountsLeft_ = 0;
    VLFilter::reset();
}

void VLMovingAverageFilter::resetWithCurrentValue(double value) {
    sum_ = 0;
    recountsLeft_ = 0;
    VLFilter::resetWithCurrentValue(value);
}
