#pragma once
// Decides whether the downloaded runtime installer may be trusted: a detached DER PKCS#7
// signature, the signer's subject and extended key usage, a chain up to the built-in root as
// the only trust anchor (pass 1), then the revocation lists named in the chain's distribution
// points (pass 2). The result is posted as "SignatureVerifyDone".

#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace setupseed {

class ContentDigest;
class Downloader;

inline constexpr const char* kSignatureVerifyDone = "SignatureVerifyDone";
inline constexpr const char* kSignatureKeyIsValid = "SignatureKeyIsValid";  // bool

// Expected signer values.
inline constexpr const char* kSignerCommonName = "Corvane QIRA";
inline constexpr const char* kSignerCountry = "US";
inline constexpr const char* kSignerOrganization = "Corvane Systems Incorporated";
inline constexpr const char* kSignerOrganizationalUnit = "Corvane Trust Services";
inline constexpr const char* kSignerExtendedKeyUsage = "1.2.840.999999.1.1.12";

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct Pkcs7Deleter {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CrlDeleter {
    void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Deleter>;
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;
using CrlPtr = std::unique_ptr<X509_CRL, CrlDeleter>;

class SignatureVerification : public std::enable_shared_from_this<SignatureVerification> {
  public:
    // `rootCertificate`: the trust anchor in DER form.
    static std::shared_ptr<SignatureVerification> create(std::vector<uint8_t> rootCertificate);
    ~SignatureVerification();

    void setDownloader(std::shared_ptr<Downloader> downloader) {
        downloader_ = std::move(downloader);
    }
    void setDataPath(std::string path) { dataPath_ = std::move(path); }
    void setSignaturePath(std::string path) { signaturePath_ = std::move(path); }
    void setCrlPaths(std::optional<std::vector<std::string>> paths) {
        crlPaths_ = std::move(paths);
    }

    // Runs the pass that is due.
    void verifyDataAtPath(const std::string& dataPath, const std::string& signaturePath);

    // The first failure text; empty while there is none.
    const std::string& errorString() const { return errorString_; }
    // Keeps the first non-empty text and ignores every later one.
    void setErrorString(const std::string& text);
    bool startedFetchingCrls() const { return startedFetchingCrls_; }
    const std::optional<std::vector<std::string>>& crlPaths() const { return crlPaths_; }

    // The steps, usable on their own.
    Pkcs7Ptr readPkcs7();
    static X509Ptr getSignerCertificate(PKCS7* signature);
    bool verifySignerNames(X509* certificate);
    static bool verifySignerName(X509_NAME* name, const std::string& expected, int nid);
    // True when the extended key usage lists exactly `oid` among its purposes.
    static bool hasExtendedKeyUsage(X509* certificate, const std::string& oid);
    // The first extension `nid` in printed form, or nothing.
    static std::optional<std::string> extractX509v3Data(X509* certificate, int nid);
    // The http and https addresses among the full names of the certificate's revocation-list
    // distribution points.
    static std::vector<std::string> crlDistributionUrls(X509* certificate);
    // The signature over the installer file: its digest as the downloader took it while the file
    // arrived, or (when there is none, or the signature wants another algorithm) from the file.
    bool verifyDetachedSignature(PKCS7* signature);
    StorePtr makeStoreForPkcs7();
    X509Ptr getCorvaneRoot() const;
    void startFetchingCrlsOnSignature();
    void handleDownloaderDone(bool success, const std::vector<std::string>& files);
    // True when no collected certificate is revoked by a fetched list.
    bool checkCertsAgainstCrls();
    // A certificate is revoked when a list whose signature verifies against its issuer (a
    // certificate among `issuers` whose key signed it) names it, whatever the list's dates: a
    // revocation does not lapse when the list is stale, not yet valid, or a delta list. An entry
    // that only takes a hold off the certificate (removeFromCRL) does not revoke.
    static bool hasCertificateBeenRevoked(X509* certificate, const std::vector<CrlPtr>& lists,
                                          STACK_OF(X509) * issuers);
    // Every revocation list the file holds (one DER list, or PEM lists one after the other).
    static std::vector<CrlPtr> readCrlsFromPath(const std::string& path);
    X509Ptr readCertificateFromPath(const std::string& path);
    void sendNotificationOfResult(bool valid);

    // The certificates that pass 1 accepted, in the order the verification saw them.
    size_t collectedCertificateCount() const;
    int lastVerifyError() const { return lastVerifyError_; }
    const std::string& lastVerifyErrorText() const { return lastVerifyErrorText_; }

  private:
    explicit SignatureVerification(std::vector<uint8_t> rootCertificate);
    static int verifyCallback(int ok, X509_STORE_CTX* context);
    static bool digestsOnlySha256(PKCS7* signature);
    static bool verifyDetached(PKCS7* signature, X509_STORE* store, BIO* data,
                               const ContentDigest* digest);
    static SignatureVerification* ownerOf(X509_STORE_CTX* context);
    void resetChain();

    std::string errorString_;
    bool startedFetchingCrls_ = false;
    std::string dataPath_;
    std::string signaturePath_;
    std::optional<std::vector<std::string>> crlPaths_;
    std::shared_ptr<Downloader> downloader_;
    std::vector<uint8_t> rootCertificate_;
    // Filled by the verification callback; every certificate in it is owned by the list.
    STACK_OF(X509) * certChain_ = nullptr;
    int lastVerifyError_ = 0;
    std::string lastVerifyErrorText_;
    platform::NotificationObserver crlObserver_;
};

}  // namespace setupseed
