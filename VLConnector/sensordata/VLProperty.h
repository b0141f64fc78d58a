#pragma once
// Declares a plain read-write property of a value class: the getter `name()`, the setter
// `setName(value)` and the field `name_` with its initial value. The property is public; the
// access level after the macro is private.

#include <utility>

#define VL_PROPERTY(Type, name, setName, initial) \
  public:                                         \
    Type name() const {                           \
        return name##_;                           \
    }                                             \
    void setName(Type value) {                    \
        name##_ = std::move(value);               \
    }                                             \
                                                  \
  private:                                        \
    Type name##_ = initial;
