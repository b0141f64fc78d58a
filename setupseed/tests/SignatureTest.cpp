// The signature check against a PKI made with the openssl tool, revocation lists served by a
// local HTTP server; every case is also put to `openssl smime -verify`.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <syslog.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Pki.h"
#include "SystemLogSocket.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/syslog/SysLog.h"
#include "setupseed/Downloader.h"
#include "setupseed/SignatureVerification.h"

namespace fs = std::filesystem;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::Reply;
using setupseed::testing::Pki;
using setupseed::testing::readFile;
using setupseed::testing::writeFile;

namespace {

const std::string kSubject =
    "/C=US/O=Corvane Systems Incorporated/OU=Corvane Trust Services/CN=Corvane QIRA";
const std::string kSignerKeyUsage = "extendedKeyUsage=1.2.840.999999.1.1.12";

// Serves files by path; unknown paths answer 404.
class FileServer {
  public:
    FileServer()
        : server_([this](const platform::http::testing::ReceivedRequest& request) {
              std::lock_guard<std::mutex> lock(mutex_);
              auto it = routes_.find(request.target);
              if (it == routes_.end())
                  return Reply{404, "not found", {}};
              return Reply{200, readFile(it->second), {{"Content-Type", "application/pkix-crl"}}};
          }) {}
    void setRoutes(std::map<std::string, std::string> routes) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_ = std::move(routes);
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> targetsSince(size_t start) const {
        std::vector<std::string> out;
        auto requests = server_.requests();
        for (size_t i = start; i < requests.size(); ++i)
            out.push_back(requests[i].target);
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t requestCount() const { return server_.requests().size(); }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> routes_;
    LocalHttpServer server_;
};

struct Outcome {
    bool posted = false;
    bool valid = false;
    std::string error;
    std::vector<std::string> log;
    size_t collected = 0;
    bool downloaderErrorLeft = false;
};

class SignatureFixture : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dir_ = new std::string(fs::temp_directory_path() /
                               ("setupseed-sig-" + std::to_string(getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        server_ = new FileServer();
        pki_ = new Pki(*dir_);
        Pki& p = *pki_;
        const std::string rootCdp = "crlDistributionPoints=URI:" + server_->url("/root.crl");
        const std::string interCdp = "crlDistributionPoints=URI:" + server_->url("/inter.crl");
        p.makeRoot("root", "Corvane Test Root");
        p.makeRoot("otherroot", "Somebody Else");
        const std::vector<std::string> ca = {"basicConstraints=critical,CA:TRUE",
                                             "keyUsage=critical,keyCertSign,cRLSign"};
        auto with = [](std::vector<std::string> lines, const std::string& extra) {
            if (!extra.empty())
                lines.push_back(extra);
            return lines;
        };
        p.makeCertificate("inter", "root",
                          "/C=US/O=Corvane Systems Incorporated/CN=Corvane Test CA",
                          with(ca, rootCdp));
        p.makeCertificate("plaininter", "root", "/C=US/O=Corvane Systems Incorporated/CN=Plain CA",
                          ca);
        p.makeCertificate("otherinter", "otherroot", "/C=US/CN=Other CA", ca);
        const std::vector<std::string> leaf = {"basicConstraints=CA:FALSE",
                                               "keyUsage=critical,digitalSignature"};
        p.makeCertificate("signer", "inter", kSubject, with(with(leaf, kSignerKeyUsage), interCdp));
        p.makeCertificate(
            "lowercase", "inter",
            "/C=US/O=Corvane Systems Incorporated/OU=Corvane Trust Services/CN=corvane qira",
            with(with(leaf, kSignerKeyUsage), interCdp));
        p.makeCertificate("twonames", "inter", kSubject + "/CN=Somebody Else",
                          with(with(leaf, kSignerKeyUsage), interCdp));
        p.makeCertificate("nousage", "inter", kSubject, with(leaf, interCdp));
        p.makeCertificate("longusage", "inter", kSubject,
                          with(with(leaf, "extendedKeyUsage=1.2.840.999999.1.1.120"), interCdp));
        p.makeCertificate("plainsigner", "plaininter", kSubject, with(leaf, kSignerKeyUsage));
        p.makeCertificate("strangersigner", "otherinter", kSubject, with(leaf, kSignerKeyUsage));
        p.makeCrl("root", "root", {});
        p.makeCrl("rootrevoking", "root", {"inter"});
        p.makeCrl("inter", "inter", {});
        p.makeCrl("interrevoking", "inter", {"signer"});
        // Lists past their next update, not yet valid, and a delta list: a revocation in any
        // of them stands.
        const Pki::CrlOptions stale{"20200101000000Z", "20200201000000Z", {}};
        const Pki::CrlOptions early{"20990101000000Z", "20990201000000Z", {}};
        const Pki::CrlOptions delta{"", "", {"2.5.29.27 = critical,ASN1:INTEGER:1"}};
        p.makeCrl("interstale", "inter", {}, stale);
        p.makeCrl("interstalerevoking", "inter", {"signer"}, stale);
        p.makeCrl("interearlyrevoking", "inter", {"signer"}, early);
        p.makeCrl("interdeltarevoking", "inter", {"signer"}, delta);
        p.makeCrl("rootstalerevoking", "root", {"inter"}, stale);
        // The intermediate's name on a list signed by another key: it speaks for nobody.
        p.makeCertificate("forgedinter", "otherroot",
                          "/C=US/O=Corvane Systems Incorporated/CN=Corvane Test CA", ca);
        p.makeCrl("forgedrevoking", "forgedinter", {"signer"});
        // One file holding two lists (PEM, one after the other): the second names the signer.
        writeFile(p.path("bundlerevoking.crl.pem"), readFile(p.path("root.crl.pem")) +
                                                        readFile(p.path("interrevoking.crl.pem")));
        // Two intermediates under the root; a list of the upper one names the lower one.
        p.makeCertificate("upperinter", "root", "/C=US/O=Corvane Systems Incorporated/CN=Upper CA",
                          with(ca, rootCdp));
        const std::string upperCdp = "crlDistributionPoints=URI:" + server_->url("/upper.crl");
        p.makeCertificate("lowerinter", "upperinter",
                          "/C=US/O=Corvane Systems Incorporated/CN=Lower CA", with(ca, upperCdp));
        const std::string lowerCdp = "crlDistributionPoints=URI:" + server_->url("/lower.crl");
        p.makeCertificate("deepsigner", "lowerinter", kSubject,
                          with(with(leaf, kSignerKeyUsage), lowerCdp));
        p.makeCrl("upper", "upperinter", {});
        p.makeCrl("upperrevoking", "upperinter", {"lowerinter"});
        p.makeCrl("lower", "lowerinter", {});
        // The root's own list names the root.
        p.makeCrl("rootrevokingroot", "root", {"root"});
        writeFile(p.path("installer"), std::string(100000, 'x') + "runtime installer payload\n");
    }
    static void TearDownTestSuite() {
        // Each left empty: a set-up that fails on a later repeat must not free them again.
        delete std::exchange(server_, nullptr);
        delete std::exchange(pki_, nullptr);
        if (dir_)
            fs::remove_all(*dir_);
        delete std::exchange(dir_, nullptr);
    }

  protected:
    Outcome verify(const std::string& data, const std::string& signature) {
        platform::ManualRuntime runtime;
        Outcome outcome;
        platform::syslog::setObserver(
            [&](int, const std::string& message) { outcome.log.push_back(message); });
        auto downloader = std::make_shared<setupseed::Downloader>();
        downloader->setTemporaryRoot(*dir_);
        auto verifier = setupseed::SignatureVerification::create(pki_->der("root"));
        verifier->setDownloader(downloader);
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            setupseed::kSignatureVerifyDone, verifier.get(),
            [&](const platform::Notification& note) {
                outcome.posted = true;
                outcome.valid =
                    std::any_cast<bool>(note.userInfo.at(setupseed::kSignatureKeyIsValid));
            });
        verifier->verifyDataAtPath(data, signature);
        outcome.collected = verifier->collectedCertificateCount();
        runtime.runUntilIdle();
        outcome.error = verifier->errorString();
        outcome.downloaderErrorLeft = downloader->lastError().has_value();
        platform::syslog::setObserver(nullptr);
        return outcome;
    }

    setupseed::testing::SystemLogSocket logSocket_;

    static bool logged(const Outcome& outcome, const std::string& line) {
        return std::find(outcome.log.begin(), outcome.log.end(), line) != outcome.log.end();
    }

    static std::string* dir_;
    static FileServer* server_;
    static Pki* pki_;
};

std::string* SignatureFixture::dir_ = nullptr;
FileServer* SignatureFixture::server_ = nullptr;
Pki* SignatureFixture::pki_ = nullptr;

struct SignatureCase {
    std::string name;
    std::string signer;
    std::vector<std::string> chain;
    bool tamper = false;
    bool pem = false;
    std::map<std::string, std::string> served;  // path -> revocation list file
    bool valid = false;
    std::string error;
    std::vector<std::string> requests;  // what the check fetched, sorted
    bool opensslAccepts = false;
    std::vector<std::string> opensslCrls;  // revocation lists openssl is given
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

const std::map<std::string, std::string> kBothLists = {{"/inter.crl", "inter.crl"},
                                                       {"/root.crl", "root.crl"}};

class SignatureCases : public SignatureFixture,
                       public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureCases, VerdictMatchesAndOpensslAgrees) {
    const SignatureCase& c = GetParam();
    std::string data = pki_->path(c.name + ".data");
    std::string signature = pki_->path(c.name + ".p7");
    writeFile(data, readFile(pki_->path("installer")));
    pki_->sign(data, c.signer, c.chain, signature, !c.pem);
    if (c.tamper)
        writeFile(data, readFile(data) + "!");
    server_->setRoutes([&] {
        std::map<std::string, std::string> routes;
        for (const auto& [path, file] : c.served)
            routes[path] = pki_->path(file);
        return routes;
    }());
    size_t before = server_->requestCount();

    Outcome outcome = verify(data, signature);

    ASSERT_TRUE(outcome.posted);
    EXPECT_EQ(outcome.valid, c.valid);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(server_->targetsSince(before), c.requests);
    EXPECT_EQ(logged(outcome, c.valid ? "Detached signature verified"
                                      : "Detached signature validation failed"),
              true);
    EXPECT_EQ(pki_->opensslVerifies(data, signature, "root", c.opensslCrls), c.opensslAccepts);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureCases,
    ::testing::Values(
        SignatureCase{"valid",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      kBothLists,
                      true,
                      "",
                      {"/inter.crl", "/root.crl"},
                      true,
                      {"root", "inter"}},
        SignatureCase{"changed_after_signing",
                      "signer",
                      {"inter"},
                      true,
                      false,
                      kBothLists,
                      false,
                      "Error verifying code signature. ",
                      {},
                      false,
                      {}},
        SignatureCase{"other_case_signer_name",
                      "lowercase",
                      {"inter"},
                      false,
                      false,
                      kBothLists,
                      false,
                      "The signing certificate subject name did not match",
                      {},
                      true,
                      {}},
        SignatureCase{"first_of_two_names",
                      "twonames",
                      {"inter"},
                      false,
                      false,
                      kBothLists,
                      true,
                      "",
                      {"/inter.crl", "/root.crl"},
                      true,
                      {}},
        SignatureCase{"usage_missing",
                      "nousage",
                      {"inter"},
                      false,
                      false,
                      kBothLists,
                      false,
                      "The signing certificate did not contain the expected object ID",
                      {},
                      true,
                      {}},
        SignatureCase{"usage_with_longer_oid",
                      "longusage",
                      {"inter"},
                      false,
                      false,
                      kBothLists,
                      false,
                      "The signing certificate did not contain the expected object ID",
                      {},
                      true,
                      {}},
        SignatureCase{"signature_in_pem",
                      "signer",
                      {"inter"},
                      false,
                      true,
                      kBothLists,
                      false,
                      "Error reading PKCS7 code signature",
                      {},
                      false,
                      {}},
        SignatureCase{"untrusted_root",
                      "strangersigner",
                      {"otherinter"},
                      false,
                      false,
                      {},
                      false,
                      "Error verifying code signature. unable to get local issuer certificate",
                      {},
                      false,
                      {}},
        SignatureCase{"no_distribution_points",
                      "plainsigner",
                      {"plaininter"},
                      false,
                      false,
                      kBothLists,
                      true,
                      "",
                      {},
                      true,
                      {}},
        SignatureCase{"intermediate_revoked",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "inter.crl"}, {"/root.crl", "rootrevoking.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"rootrevoking", "inter"}},
        SignatureCase{"fresh_list_revokes_signer",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "interrevoking.crl"}, {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interrevoking"}},
        SignatureCase{"stale_list_revokes_signer",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "interstalerevoking.crl"}, {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interstalerevoking"}},
        SignatureCase{"stale_list_revokes_intermediate",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "inter.crl"}, {"/root.crl", "rootstalerevoking.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"rootstalerevoking", "inter"}},
        SignatureCase{"not_yet_valid_list_revokes_signer",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "interearlyrevoking.crl"}, {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interearlyrevoking"}},
        SignatureCase{"delta_list_revokes_signer",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "interdeltarevoking.crl"}, {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interdeltarevoking"}},
        // A list that cannot be applied (stale, naming nobody; signed by another key) is no
        // failure, though openssl refuses the chain for it.
        SignatureCase{"stale_list_naming_nobody",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "interstale.crl"}, {"/root.crl", "root.crl"}},
                      true,
                      "",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interstale"}},
        SignatureCase{"list_signed_by_another_key",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "forgedrevoking.crl"}, {"/root.crl", "root.crl"}},
                      true,
                      "",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "forgedrevoking"}},
        SignatureCase{"second_list_in_one_file_revokes_signer",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "bundlerevoking.crl.pem"}, {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"root", "interrevoking"}},
        SignatureCase{"upper_intermediate_revokes_lower",
                      "deepsigner",
                      {"lowerinter", "upperinter"},
                      false,
                      false,
                      {{"/lower.crl", "lower.crl"},
                       {"/upper.crl", "upperrevoking.crl"},
                       {"/root.crl", "root.crl"}},
                      false,
                      "certificate revoked",
                      {"/lower.crl", "/root.crl", "/upper.crl"},
                      false,
                      {"root", "upperrevoking", "lower"}},
        SignatureCase{"two_intermediates_none_revoked",
                      "deepsigner",
                      {"lowerinter", "upperinter"},
                      false,
                      false,
                      {{"/lower.crl", "lower.crl"},
                       {"/upper.crl", "upper.crl"},
                       {"/root.crl", "root.crl"}},
                      true,
                      "",
                      {"/lower.crl", "/root.crl", "/upper.crl"},
                      true,
                      {"root", "upper", "lower"}},
        SignatureCase{"root_on_its_own_list",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {{"/inter.crl", "inter.crl"}, {"/root.crl", "rootrevokingroot.crl"}},
                      false,
                      "certificate revoked",
                      {"/inter.crl", "/root.crl"},
                      false,
                      {"rootrevokingroot", "inter"}},
        SignatureCase{"every_list_missing",
                      "signer",
                      {"inter"},
                      false,
                      false,
                      {},
                      true,
                      "",
                      {"/inter.crl", "/root.crl"},
                      true,
                      {}}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST_F(SignatureFixture, RevocationLogShowsTheChainCheck) {
    std::string data = pki_->path("log.data");
    std::string signature = pki_->path("log.p7");
    writeFile(data, "payload");
    pki_->sign(data, "signer", {"inter"}, signature);

    // The intermediate's list is missing: that failure must not reach a later message.
    server_->setRoutes({{"/root.crl", pki_->path("rootrevoking.crl")}});
    Outcome revoked = verify(data, signature);
    EXPECT_FALSE(revoked.valid);
    EXPECT_EQ(revoked.error, "certificate revoked");
    EXPECT_FALSE(revoked.downloaderErrorLeft);
    EXPECT_EQ(revoked.collected, 3u);  // signer, intermediate and root
    EXPECT_TRUE(logged(revoked, "Begin cert chain validation"));
    EXPECT_TRUE(logged(revoked, "Cert revocation found"));
    EXPECT_TRUE(logged(revoked, "Cert chain validation failed"));

    std::string plainSignature = pki_->path("log-plain.p7");
    pki_->sign(data, "plainsigner", {"plaininter"}, plainSignature);
    Outcome plain = verify(data, plainSignature);
    EXPECT_TRUE(plain.valid);
    EXPECT_FALSE(logged(plain, "Begin cert chain validation"));
}

TEST_F(SignatureFixture, MissingSignatureFileAndBrokenRootAreInvalid) {
    std::string data = pki_->path("missing.data");
    writeFile(data, "payload");
    Outcome missing = verify(data, pki_->path("no-such.p7"));
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.error, "Unable to read signature " + pki_->path("no-such.p7"));

    // A root that does not parse leaves the store without a trust anchor.
    platform::ManualRuntime runtime;
    std::string signature = pki_->path("broken-root.p7");
    pki_->sign(data, "plainsigner", {"plaininter"}, signature);
    auto verifier = setupseed::SignatureVerification::create({0x30, 0x03, 0x01});
    bool valid = true;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        setupseed::kSignatureVerifyDone, nullptr, [&](const platform::Notification& note) {
            valid = std::any_cast<bool>(note.userInfo.at(setupseed::kSignatureKeyIsValid));
        });
    verifier->verifyDataAtPath(data, signature);
    runtime.runUntilIdle();
    EXPECT_FALSE(valid);
    EXPECT_EQ(verifier->errorString().rfind("Error verifying code signature. ", 0), 0u);
}

TEST_F(SignatureFixture, DistributionPointsAreReadFromTheStructureNotThePrintedText) {
    std::vector<std::string> extensions = {
        "crlDistributionPoints=URI:http://a.example/one.crl,URI:ldap://b.example/two,"
        "URI:HTTPS://c.example/three.crl,URI:file:///etc/passwd,email:x@example.com"};
    pki_->makeCertificate("manypoints", "root", "/CN=Many", extensions);
    FILE* file = std::fopen(pki_->path("manypoints.pem").c_str(), "r");
    ASSERT_NE(file, nullptr);
    setupseed::X509Ptr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(
        setupseed::SignatureVerification::crlDistributionUrls(certificate.get()),
        (std::vector<std::string>{"http://a.example/one.crl", "HTTPS://c.example/three.crl"}));
    // The printed form indents its lines, so a line-prefix test would find nothing.
    auto printed = setupseed::SignatureVerification::extractX509v3Data(certificate.get(),
                                                                       NID_crl_distribution_points);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->find("\nURI:"), std::string::npos);
    EXPECT_NE(printed->find("URI:http://a.example/one.crl"), std::string::npos);
}

TEST_F(SignatureFixture, TheVerdictRestsOnTheDigestTakenWhileTheInstallerArrived) {
    std::string data = pki_->path("arrived.data");
    std::string signature = pki_->path("arrived.p7");
    writeFile(data, std::string(300000, 'a') + "installer\n");
    pki_->sign(data, "plainsigner", {"plaininter"}, signature);
    writeFile(pki_->path("arrived-changed.data"), readFile(data) + "!");
    server_->setRoutes({{"/good/installer", data},
                        {"/changed/installer", pki_->path("arrived-changed.data")},
                        {"/installer.p7", signature}});

    struct Case {
        std::string path;
        bool valid;
        std::string error;
    };
    for (const Case& c : {Case{"/good/installer", true, ""},
                          Case{"/changed/installer", false, "Error verifying code signature. "}}) {
        SCOPED_TRACE(c.path);
        platform::ManualRuntime runtime;
        auto downloader = std::make_shared<setupseed::Downloader>();
        downloader->setTemporaryRoot(*dir_);
        std::vector<std::string> files;
        auto downloaded = platform::NotificationCenter::defaultCenter().addObserver(
            setupseed::kInstallerDownloadDone, downloader.get(),
            [&](const platform::Notification& note) {
                files = std::any_cast<std::vector<std::string>>(
                    note.userInfo.at(setupseed::kDownloaderKeyFiles));
            });
        downloader->setUrlStrings({server_->url(c.path), server_->url("/installer.p7")});
        downloader->startDownload(setupseed::kInstallerDownloadDone);
        runtime.runUntilIdle();
        ASSERT_EQ(files.size(), 2u);
        // The check does not read the installer again: it holds without the file.
        fs::remove(files[0]);

        auto verifier = setupseed::SignatureVerification::create(pki_->der("root"));
        verifier->setDownloader(downloader);
        bool posted = false;
        bool valid = false;
        auto verdict = platform::NotificationCenter::defaultCenter().addObserver(
            setupseed::kSignatureVerifyDone, verifier.get(),
            [&](const platform::Notification& note) {
                posted = true;
                valid = std::any_cast<bool>(note.userInfo.at(setupseed::kSignatureKeyIsValid));
            });
        verifier->verifyDataAtPath(files[0], files[1]);
        runtime.runUntilIdle();
        ASSERT_TRUE(posted);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(verifier->errorString(), c.error);
    }

    // Without the download's digest the file is what counts.
    Outcome fromFile = verify(pki_->path("arrived-gone.data"), signature);
    EXPECT_FALSE(fromFile.valid);
    EXPECT_EQ(fromFile.error, "Unable to read data " + pki_->path("arrived-gone.data"));
}

TEST(SignatureErrorText, FirstTextWins) {
    auto verifier = setupseed::SignatureVerification::create({});
    EXPECT_EQ(verifier->errorString(), "");
    verifier->setErrorString("");
    verifier->setErrorString("first");
    verifier->setErrorString("second");
    EXPECT_EQ(verifier->errorString(), "first");
}

}  // namespace
