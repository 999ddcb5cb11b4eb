#pragma once

namespace tillvane {

// The print system, as the printer commands see it.
class PrintSpool {
public:
    virtual ~PrintSpool() = default;
};

}  // namespace tillvane
