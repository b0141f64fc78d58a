#pragma once
// The built-in trust anchor: one X.509 root certificate in DER form, compiled in from the file
// named by the CMake cache entry SETUPSEED_ROOT_CERTIFICATE.

#include <cstdint>
#include <vector>

namespace setupseed {

std::vector<uint8_t> builtInRootCertificate();

}  // namespace setupseed
