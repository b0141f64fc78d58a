// The signature check of a 100 MB runtime installer, each beside its yardstick, in CPU time
// (the process's own and that of the children it waited for):
// - BM_VerdictAfterLastByte100MB: what is left once the last byte has arrived (the downloader
//   hashed the file as it came), beside one read-and-SHA-256 pass over the file, which is what
//   the check cost after the last byte when it read the file again. Goal: ratio <= 0.1.
// - BM_BootstrapperVerify100MB (the check reading the file itself, as without a download) beside
//   BM_OpensslSmimeVerify100MB (`openssl smime -verify` on the same files).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/syslog/SysLog.h"
#include "setupseed/Downloader.h"
#include "setupseed/SignatureVerification.h"
#include "setupseed/tests/Pki.h"

namespace fs = std::filesystem;
using setupseed::testing::Pki;

namespace {

constexpr int64_t kFileBytes = 100 << 20;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of this process and of the children it has waited for.
double processAndChildrenCpu() {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// CPU seconds of the calling thread (everything runs on it on the manual clock).
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Fixture {
    std::string dir;
    std::unique_ptr<Pki> pki;
    std::string data;
    std::string signature;

    Fixture() {
        // The check's log lines would only flood the machine's log.
        platform::syslog::setSink([](int, const std::string&) {});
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

// The verdict on `data` with `signature`; with a downloader, the check takes the digests it
// took while downloading.
bool verdict(const std::vector<uint8_t>& root, const std::string& data,
             const std::string& signature, std::shared_ptr<setupseed::Downloader> downloader) {
    platform::ManualRuntime runtime;
    auto verifier = setupseed::SignatureVerification::create(root);
    verifier->setDownloader(std::move(downloader));
    bool valid = false;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        setupseed::kSignatureVerifyDone, nullptr, [&](const platform::Notification& note) {
            valid = std::any_cast<bool>(note.userInfo.at(setupseed::kSignatureKeyIsValid));
        });
    verifier->verifyDataAtPath(data, signature);
    runtime.runUntilIdle();
    return valid;
}

// One read-and-SHA-256 pass over the file: what a check that reads the file again costs.
bool hashPass(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

void BM_VerdictAfterLastByte100MB(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> root = f.pki->der("root");
    // The installer and its signature as the bootstrapper gets them: through the downloader.
    std::string installer;
    std::string signatureBytes;
    {
        std::ifstream a(f.data, std::ios::binary);
        installer.assign(std::istreambuf_iterator<char>(a), {});
        std::ifstream b(f.signature, std::ios::binary);
        signatureBytes.assign(std::istreambuf_iterator<char>(b), {});
    }
    platform::http::testing::LocalHttpServer server(
        [&](const platform::http::testing::ReceivedRequest& request) {
            if (request.target == "/installer")
                return platform::http::testing::Reply{200, installer, {}};
            return platform::http::testing::Reply{200, signatureBytes, {}};
        });
    auto downloader = std::make_shared<setupseed::Downloader>();
    downloader->setTemporaryRoot(f.dir);
    downloader->setSilent(true);
    std::vector<std::string> files;
    {
        platform::ManualRuntime runtime;
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            setupseed::kInstallerDownloadDone, downloader.get(),
            [&](const platform::Notification& note) {
                files = std::any_cast<std::vector<std::string>>(
                    note.userInfo.at(setupseed::kDownloaderKeyFiles));
            });
        downloader->setUrlStrings({server.url("/installer"), server.url("/installer.p7")});
        downloader->startDownload(setupseed::kInstallerDownloadDone);
        runtime.runUntilIdle();
    }
    if (files.size() != 2) {
        state.SkipWithError("download failed");
        return;
    }
    double verdictTotal = 0;
    double passTotal = 0;
    for (auto _ : state) {
        double start = threadCpu();
        if (!hashPass(files[0]))
            state.SkipWithError("hash pass failed");
        double middle = threadCpu();
        if (!verdict(root, files[0], files[1], downloader))
            state.SkipWithError("signature did not verify");
        double end = threadCpu();
        passTotal += middle - start;
        verdictTotal += end - middle;
        state.SetIterationTime(end - middle);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["verdict_ms"] = verdictTotal / n * 1e3;
    state.counters["hash_pass_ms"] = passTotal / n * 1e3;
    state.counters["ratio"] = passTotal > 0 ? verdictTotal / passTotal : 0;
    downloader->cleanupTempFiles();
}
BENCHMARK(BM_VerdictAfterLastByte100MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

void BM_BootstrapperVerify100MB(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> root = f.pki->der("root");
    for (auto _ : state) {
        double start = processAndChildrenCpu();
        if (!verdict(root, f.data, f.signature, nullptr))
            state.SkipWithError("signature did not verify");
        state.SetIterationTime(processAndChildrenCpu() - start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_BootstrapperVerify100MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

void BM_OpensslSmimeVerify100MB(benchmark::State& state) {
    Fixture& f = fixture();
    double childTotal = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        double start = processAndChildrenCpu();
        if (!f.pki->opensslVerifies(f.data, f.signature, "root")) {
            state.SkipWithError("openssl smime -verify failed");
        }
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        state.SetIterationTime(processAndChildrenCpu() - start);
        childTotal += seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                      seconds(before.ru_stime);
    }
    state.counters["child_cpu_ms"] = childTotal / static_cast<double>(state.iterations()) * 1e3;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_OpensslSmimeVerify100MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace
