// Verifying the detached signature of a 100 MB runtime installer: the bootstrapper's check
// beside `openssl smime -verify` on the same files.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"
#include "setupseed/SignatureVerification.h"
#include "setupseed/tests/Pki.h"

namespace fs = std::filesystem;
using setupseed::testing::Pki;

namespace {

struct Fixture {
    std::string dir;
    std::unique_ptr<Pki> pki;
    std::string data;
    std::string signature;

    Fixture() {
        dir = fs::temp_directory_path() / ("setupseed-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        pki = std::make_unique<Pki>(dir);
        pki->makeRoot("root", "Corvane Bench Root");
        pki->makeCertificate(
            "inter", "root", "/C=US/O=Corvane Systems Incorporated/CN=Bench CA",
            {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"});
        pki->makeCertificate(
            "signer", "inter",
            "/C=US/O=Corvane Systems Incorporated/OU=Corvane Trust Services/CN=Corvane QIRA",
            {"basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature",
             "extendedKeyUsage=1.2.840.999999.1.1.12"});
        data = dir + "/installer";
        std::ofstream out(data, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) >> 3);
        for (int i = 0; i < 100; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.close();
        signature = dir + "/installer.p7";
        pki->sign(data, "signer", {"inter"}, signature);
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_BootstrapperVerify100MB(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> root = f.pki->der("root");
    for (auto _ : state) {
        platform::ManualRuntime runtime;
        auto verifier = setupseed::SignatureVerification::create(root);
        bool valid = false;
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            setupseed::kSignatureVerifyDone, nullptr, [&](const platform::Notification& note) {
                valid = std::any_cast<bool>(note.userInfo.at(setupseed::kSignatureKeyIsValid));
            });
        verifier->verifyDataAtPath(f.data, f.signature);
        runtime.runUntilIdle();
        if (!valid)
            state.SkipWithError("signature did not verify");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_BootstrapperVerify100MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_OpensslSmimeVerify100MB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.pki->opensslVerifies(f.data, f.signature, "root")) {
            state.SkipWithError("openssl smime -verify failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_OpensslSmimeVerify100MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
