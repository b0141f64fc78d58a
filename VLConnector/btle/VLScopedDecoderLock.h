#pragma once
// Holds a decoder's lock for a scope (1.0 s to take it); false when it could not be had.

#include <memory>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

class VLScopedDecoderLock {
  public:
    explicit VLScopedDecoderLock(std::shared_ptr<VLCharacteristicDecoder> decoder)
        : decoder_(std::move(decoder)), locked_(decoder_ && decoder_->lockBeforeTimeout(1.0)) {}
    ~VLScopedDecoderLock() {
        if (locked_)
            decoder_->unlock();
    }
    VLScopedDecoderLock(const VLScopedDecoderLock&) = delete;
    VLScopedDecoderLock& operator=(const VLScopedDecoderLock&) = delete;
    explicit operator bool() const { return locked_; }

  private:
    std::shared_ptr<VLCharacteristicDecoder> decoder_;
    bool locked_;
};
