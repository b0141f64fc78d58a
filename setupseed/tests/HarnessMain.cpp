// setupseed-harness: runs the bootstrapper's flow as the shipped program does, except that
// options before the normal ones replace what the shipped program compiles in:
//   --root FILE.pem      the trusted root certificate
//   --server URL         the runtime download server ("http://127.0.0.1:PORT")
//   --log-stdout         also write the install log to standard output
//   --syslog-socket PATH the system log socket whose presence the install log checks
// Only the test suite builds and runs it.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "platform/syslog/SysLog.h"
#include "setupseed/Application.h"
#include "setupseed/InstallLog.h"

namespace {

std::vector<uint8_t> readPemCertificate(const std::string& path) {
    std::vector<uint8_t> der;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return der;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!certificate)
        return der;
    int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(certificate, &out);
    }
    X509_free(certificate);
    return der;
}

}  // namespace

int main(int argc, char** argv) {
    setupseed::BootstrapConfig config = setupseed::shippedConfig(argc, argv);
    std::vector<std::string> rest{config.arguments.front()};
    size_t i = 1;
    for (; i < config.arguments.size(); ++i) {
        const std::string& arg = config.arguments[i];
        if (arg == "--root" && i + 1 < config.arguments.size()) {
            config.rootCertificate = readPemCertificate(config.arguments[++i]);
            if (config.rootCertificate.empty()) {
                std::fprintf(stderr, "setupseed-harness: cannot read %s\n",
                             config.arguments[i].c_str());
                return 64;
            }
        } else if (arg == "--server" && i + 1 < config.arguments.size()) {
            config.serverBase = config.arguments[++i];
        } else if (arg == "--log-stdout") {
            install::_logToStdout = true;
        } else if (arg == "--syslog-socket" && i + 1 < config.arguments.size()) {
            platform::syslog::setSocketPath(config.arguments[++i]);
        } else {
            break;
        }
    }
    rest.insert(rest.end(), config.arguments.begin() + static_cast<long>(i),
                config.arguments.end());
    config.arguments = rest;
    return setupseed::runApplication(std::move(config));
}
