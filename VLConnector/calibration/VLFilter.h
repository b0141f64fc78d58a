#pragma once
// Smoothing filters for a stream of samples: the abstract base, an exponential smoothing filter
// seeded by the plain average of its first samples, and a moving average over a fixed window.
// A filter belongs to one owner and is used from one thread at a time. A sample that is not a
// finite number is dropped: it is no measurement, and once in a running sum or average it
// would stay there for good.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class VLFilter {
  public:
    VLFilter() = default;
    virtual ~VLFilter() = default;

    // Sets the queue capacity, then resets (the subclass's reset runs).
    virtual void initWithQueueLength(int32_t length);

    // The filter step for a finite sample; any other sample leaves the filter as it was.
    void addSampleWithValue(double value);
    // Each sample in order through the filter, with the filtered value after it (absent while
    // the filter has none). The filter is not reset first.
    std::vector<std::optional<double>> filterSamplesInArray(const std::vector<double>& samples);
    // Empties the queue (when there is one) and sets the current value to 0.
    virtual void reset();
    virtual void resetWithCurrentValue(double value);

    std::optional<double> currentSampleFiltered() const { return currentSampleFiltered_; }
    void setCurrentSampleFiltered(std::optional<double> value) { currentSampleFiltered_ = value; }
    const std::deque<double>& queue() const { return queue_; }
    void setQueue(std::deque<double> queue) { queue_ = std::move(queue); }
    int32_t queueLength() const { return queueLength_; }
    void setQueueLength(int32_t length) { queueLength_ = length; }

  protected:
    // The subclass's filter step, for finite samples only; the base does nothing.
    virtual void addFiniteSample(double value);

    std::optional<double> currentSampleFiltered_;
    std::deque<double> queue_;
    int32_t queueLength_ = 0;
};

class VLExponentialSmoothingFilter : public VLFilter {
  public:
    // Factor 0.25, initial average 1.
    VLExponentialSmoothingFilter();
    explicit VLExponentialSmoothingFilter(double smoothingFactor);
    // No queue and no current value until the first `initialAverage` samples are in.
    VLExponentialSmoothingFilter(double smoothingFactor, int32_t initialAverage);

    double smoothingFactor() const { return smoothingFactor_; }
    int32_t initialAverage() const { return initialAverage_; }
    double sum() const { return sum_; }
    int32_t count() const { return count_; }

  protected:
    void addFiniteSample(double value) override;

  private:
    double smoothingFactor_;
    int32_t initialAverage_;
    double sum_ = 0;
    int32_t count_ = 0;
    // The average of the initial samples taken so far, kept apart from the sum: it stays finite
    // where the sum of samples near the largest double overflows.
    double initialMean_ = 0;
};

class VLMovingAverageFilter : public VLFilter {
  public:
    // A window shorter than one sample is taken as one sample.
    explicit VLMovingAverageFilter(int32_t length);

    void initWithQueueLength(int32_t length) override;
    void reset() override;
    void resetWithCurrentValue(double value) override;

    int32_t filterSize() const { return filterSize_; }
    double sum() const { return sum_; }

  protected:
    void addFiniteSample(double value) override;

  private:
    int32_t filterSize_ = 1;
    double sum_ = 0;
    // Steps left that take the sum afresh from the window after it overflowed.
    int32_t recountsLeft_ = 0;
};
