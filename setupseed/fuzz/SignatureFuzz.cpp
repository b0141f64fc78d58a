// What the bootstrapper reads while it decides whether a downloaded installer may run, against a
// fixed PKI (pki/): its own root as the trust anchor, and a signer that setupseed accepts.
//
// The first byte chooses what the rest of the input is:
//   0: the detached signature of the installer (DER PKCS#7), checked as in the first pass;
//   1: a revocation list, fetched for a valid signature and checked as in the second pass;
//   2: a certificate file, read and examined as the checks examine the signer.

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fuzzing/FuzzInput.h"
#include "platform/fuzzing/ScratchFiles.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/syslog/SysLog.h"
#include "setupseed/SignatureVerification.h"

using setupseed::SignatureVerification;

namespace {

const std::string kPki = SETUPSEED_FUZZ_PKI;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
    Fixture() {
        // The check logs every verdict; the machine's log must not take (or slow) a campaign.
        platform::syslog::setSink([](int, const std::string&) {});
    }
    platform::ManualRuntime runtime;
    std::vector<uint8_t> root = readFile(kPki + "/root.der");
    std::string data = kPki + "/data.bin";
    std::string signature = kPki + "/signature.der";
};

void examineCertificate(SignatureVerification& verification, const std::string& path) {
    auto certificate = verification.readCertificateFromPath(path);
    if (!certificate)
        return;
    verification.verifySignerNames(certificate.get());
    SignatureVerification::hasExtendedKeyUsage(certificate.get(),
                                               setupseed::kSignerExtendedKeyUsage);
    SignatureVerification::crlDistributionUrls(certificate.get());
    SignatureVerification::extractX509v3Data(certificate.get(), NID_crl_distribution_points);
    SignatureVerification::extractX509v3Data(certificate.get(), NID_ext_key_usage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    platform::fuzzing::FuzzInput input(data, size);
    uint8_t kind = input.byte() % 3;
    // A new file each time: truncating one that holds data makes the file system write it out.
    std::remove((platform::fuzzing::scratchFolder() + "/input").c_str());
    std::string path = platform::fuzzing::writeScratchFile("input", input.rest());
    auto verification = SignatureVerification::create(fixture.root);
    switch (kind) {
        case 0:
            verification->verifyDataAtPath(fixture.data, path);
            break;
        case 1:
            // No downloader: the second pass follows the first at once, with this list.
            verification->setCrlPaths(std::vector<std::string>{path});
            verification->verifyDataAtPath(fixture.data, fixture.signature);
            break;
        default:
            examineCertificate(*verification, path);
            break;
    }
    fixture.runtime.runUntilIdle();
    ERR_clear_error();
    return 0;
}
