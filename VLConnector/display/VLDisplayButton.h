#pragma once
// The action of one button gesture.

#include <memory>
#include <optional>
#include <string>

#include "VLConnector/display/VLDisplayObject.h"

class VLDisplayButton : public VLDisplayObject {
  public:
    VLDisplayButton() = default;
    static std::shared_ptr<VLDisplayButton> instanceFromDictionary(const VLJson& dictionary);

    void setValueForKey(const VLJson& value, const std::string& key);
    VLJson dictionaryRepresentation() const;
    std::string description() const;

    const std::optional<std::string>& key() const { return key_; }
    void setKey(std::optional<std::string> key) { key_ = std::move(key); }
    const std::optional<std::string>& action() const { return action_; }
    void setAction(std::optional<std::string> action) { action_ = std::move(action); }
    const std::optional<std::string>& sound() const { return sound_; }
    void setSound(std::optional<std::string> sound) { sound_ = std::move(sound); }

  private:
    std::optional<std::string> key_;
    std::optional<std::string> action_;
    std::optional<std::string> sound_;
};
