#include "setupseed/SignatureVerification.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/runtime/DispatchQueue.h"
#include "setupseed/ContentDigest.h"
#include "setupseed/Downloader.h"
#include "setupseed/InstallLog.h"

namespace setupseed {

namespace {

constexpr const char* kDetached = "Detached";

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct ContextDeleter {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

void freeChain(STACK_OF(X509) * chain) {
    if (chain)
        sk_X509_pop_free(chain, X509_free);
}

// The list of signers that PKCS7_get0_signers makes: the certificates stay the signature's.
void freeSignerList(STACK_OF(X509) * signers) {
    sk_X509_free(signers);
}

// Frees a digest chain; the caller's own source at its end stays open.
struct BioChainDeleter {
    BIO* keep;
    void operator()(BIO* chain) const {
        if (chain == keep)
            return;  // no digest algorithm: the chain is the source alone
        if (keep)
            BIO_pop(keep);
        BIO_free_all(chain);
    }
};

// The store's back link to the verifier that made it, for the verification callback.
int storeIndex() {
    static int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

std::shared_ptr<SignatureVerification> SignatureVerification::create(
    std::vector<uint8_t> rootCertificate) {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                            nullptr);
    });
    std::shared_ptr<SignatureVerification> verifier(
        new SignatureVerification(std::move(rootCertificate)));
    std::weak_ptr<SignatureVerification> weak = verifier;
    verifier->crlObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kCrlDownloadDone, nullptr, [weak](const platform::Notification& note) {
            auto self = weak.lock();
            if (!self)
                return;
            bool success = false;
            std::vector<std::string> files;
            if (auto it = note.userInfo.find(kDownloaderKeySuccess); it != note.userInfo.end()) {
                if (auto* value = std::any_cast<bool>(&it->second))
                    success = *value;
            }
            if (auto it = note.userInfo.find(kDownloaderKeyFiles); it != note.userInfo.end()) {
                if (auto* value = std::any_cast<std::vector<std::string>>(&it->second)) {
                    files = *value;
                }
            }
            self->handleDownloaderDone(success, files);
        });
    return verifier;
}

SignatureVerification::SignatureVerification(std::vector<uint8_t> rootCertificate)
    : rootCertificate_(std::move(rootCertificate)), certChain_(sk_X509_new_null()) {}

SignatureVerification::~SignatureVerification() {
    freeChain(certChain_);
}

void SignatureVerification::setErrorString(const std::string& text) {
    if (errorString_.empty())
        errorString_ = text;
}

size_t SignatureVerification::collectedCertificateCount() const {
    return certChain_ ? static_cast<size_t>(sk_X509_num(certChain_)) : 0;
}

void SignatureVerification::verifyDataAtPath(const std::string& dataPath,
                                             const std::string& signaturePath) {
    dataPath_ = dataPath;
    signaturePath_ = signaturePath;
    Pkcs7Ptr signature = readPkcs7();
    if (!signature) {
        install::logSigInvalid(kDetached);
        setErrorString("Failed to read pkcs7 signature");
        sendNotificationOfResult(false);
        return;
    }
    if (!startedFetchingCrls_) {
        if (!verifyDetachedSignature(signature.get())) {
            install::logSigInvalid(kDetached);
            setErrorString("The signature was rejected");
            sendNotificationOfResult(false);
            return;
        }
        startedFetchingCrls_ = true;
        signature.reset();
        startFetchingCrlsOnSignature();
        return;
    }
    if (checkCertsAgainstCrls()) {
        install::logSigValid(kDetached);
        sendNotificationOfResult(true);
    } else {
        install::logCertRevocationFound();
        install::logSigInvalid(kDetached);
        setErrorString("At least one of the certificates in the signature has been revoked");
        sendNotificationOfResult(false);
    }
}

Pkcs7Ptr SignatureVerification::readPkcs7() {
    BioPtr file(BIO_new_file(signaturePath_.c_str(), "rb"));
    if (!file) {
        setErrorString("Unable to read signature " + signaturePath_);
        return nullptr;
    }
    Pkcs7Ptr signature(d2i_PKCS7_bio(file.get(), nullptr));
    if (!signature) {
        setErrorString("Error reading PKCS7 code signature");
        return nullptr;
    }
    X509Ptr signer = getSignerCertificate(signature.get());
    if (!signer) {
        setErrorString("Unable to get signing certificate from PKCS7 signature");
        return nullptr;
    }
    if (!verifySignerNames(signer.get())) {
        setErrorString("The signing certificate subject name did not match");
        return nullptr;
    }
    if (!hasExtendedKeyUsage(signer.get(), kSignerExtendedKeyUsage)) {
        setErrorString("The signing certificate did not contain the expected object ID");
        return nullptr;
    }
    setErrorString("");
    return signature;
}

X509Ptr SignatureVerification::getSignerCertificate(PKCS7* signature) {
    if (!signature || !PKCS7_type_is_signed(signature))
        return nullptr;
    STACK_OF(X509)* signers = PKCS7_get0_signers(signature, nullptr, 0);
    if (!signers) {
        ERR_clear_error();
        return nullptr;
    }
    X509Ptr first;
    if (sk_X509_num(signers) > 0) {
        X509* cert = sk_X509_value(signers, 0);
        if (X509_up_ref(cert))
            first.reset(cert);
    }
    sk_X509_free(signers);
    return first;
}

bool SignatureVerification::verifySignerNames(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return false;
    return verifySignerName(subject, kSignerCommonName, NID_commonName) &&
           verifySignerName(subject, kSignerCountry, NID_countryName) &&
           verifySignerName(subject, kSignerOrganization, NID_organizationName) &&
           verifySignerName(subject, kSignerOrganizationalUnit, NID_organizationalUnitName);
}

bool SignatureVerification::verifySignerName(X509_NAME* name, const std::string& expected,
                                             int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return false;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (!data)
        return false;
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return false;
    bool same = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) == expected;
    OPENSSL_free(utf8);
    return same;
}

bool SignatureVerification::hasExtendedKeyUsage(X509* certificate, const std::string& oid) {
    int critical = 0;
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
    if (!usages)
        return false;
    bool found = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !found; ++i) {
        char text[128];
        int length = OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(usages, i), 1);
        found = length > 0 && static_cast<size_t>(length) < sizeof text && oid == text;
    }
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return found;
}

std::optional<std::string> SignatureVerification::extractX509v3Data(X509* certificate, int nid) {
    int index = X509_get_ext_by_NID(certificate, nid, -1);
    if (index < 0)
        return std::nullopt;
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (!extension || !memory)
        return std::nullopt;
    if (X509V3_EXT_print(memory.get(), extension, 4, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    char* bytes = nullptr;
    long length = BIO_get_mem_data(memory.get(), &bytes);
    return std::string(bytes, static_cast<size_t>(std::max(length, 0L)));
}

std::vector<std::string> SignatureVerification::crlDistributionUrls(X509* certificate) {
    std::vector<std::string> urls;
    int critical = 0;
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, &critical, nullptr));
    if (!points)
        return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (!point || !point->distpoint || point->distpoint->type != 0)
            continue;
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (!name || name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                            static_cast<size_t>(ASN1_STRING_length(uri)));
            bool printable = std::all_of(url.begin(), url.end(),
                                         [](unsigned char c) { return c > 0x20 && c < 0x7F; });
            if (printable && platform::http::isHttpUrl(url)) {
                urls.push_back(url);
            }
        }
    }
    CRL_DIST_POINTS_free(points);
    return urls;
}

bool SignatureVerification::verifyDetachedSignature(PKCS7* signature) {
    StorePtr store = makeStoreForPkcs7();
    if (!store) {
        setErrorString("Failed to create store pkcs7 signature");
        return false;
    }
    // The downloader hashed the installer while it arrived; only when there is no such digest
    // (or the signature asks for another algorithm) is the file read again.
    std::shared_ptr<const ContentDigest> digest =
        downloader_ ? downloader_->contentDigest(dataPath_) : nullptr;
    BioPtr data;
    if (!digest || !digestsOnlySha256(signature)) {
        digest.reset();
        data.reset(BIO_new_file(dataPath_.c_str(), "rb"));
        if (!data) {
            ERR_clear_error();
            setErrorString("Unable to read data " + dataPath_);
            return false;
        }
    }
    bool verified = verifyDetached(signature, store.get(), data.get(), digest.get());
    ERR_clear_error();
    if (!verified) {
        setErrorString("Error verifying code signature. " + lastVerifyErrorText_);
        return false;
    }
    return true;
}

bool SignatureVerification::digestsOnlySha256(PKCS7* signature) {
    if (!signature || !PKCS7_type_is_signed(signature) || !signature->d.sign)
        return false;
    STACK_OF(X509_ALGOR)* algorithms = signature->d.sign->md_algs;
    if (sk_X509_ALGOR_num(algorithms) <= 0)
        return false;
    for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
        if (OBJ_obj2nid(sk_X509_ALGOR_value(algorithms, i)->algorithm) != NID_sha256)
            return false;
    }
    return true;
}

// What PKCS7_verify does for detached content with no extra certificates and no flags, except
// that the content's digest may come from `digest` instead of `data`.
bool SignatureVerification::verifyDetached(PKCS7* signature, X509_STORE* store, BIO* data,
                                           const ContentDigest* digest) {
    if (!signature || !PKCS7_type_is_signed(signature) || !signature->d.sign)
        return false;
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(signature);
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) <= 0)
        return false;
    std::unique_ptr<STACK_OF(X509), decltype(&freeSignerList)> signers(
        PKCS7_get0_signers(signature, nullptr, 0), &freeSignerList);
    if (!signers)
        return false;

    std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
    if (!context)
        return false;
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        if (X509_STORE_CTX_init(context.get(), store, sk_X509_value(signers.get(), i),
                                signature->d.sign->cert) != 1 ||
            X509_STORE_CTX_set_default(context.get(), "smime_sign") != 1) {
            return false;
        }
        X509_STORE_CTX_set0_crls(context.get(), signature->d.sign->crl);
        int verified = X509_verify_cert(context.get());
        X509_STORE_CTX_cleanup(context.get());
        if (verified <= 0)
            return false;
    }

    // The digest BIOs of the signature's algorithms, over the file or over nothing.
    BIO* source = data ? data : BIO_new(BIO_s_null());
    if (!source)
        return false;
    BIO* chain = PKCS7_dataInit(signature, source);
    if (!chain) {
        if (!data)
            BIO_free(source);
        return false;
    }
    std::unique_ptr<BIO, BioChainDeleter> chainOwner(chain, BioChainDeleter{data});
    if (digest) {
        for (BIO* md = BIO_find_type(chain, BIO_TYPE_MD); md;
             md = BIO_find_type(BIO_next(md), BIO_TYPE_MD)) {
            EVP_MD_CTX* state = nullptr;
            if (BIO_get_md_ctx(md, &state) <= 0 || !state || !digest->copyInto(state))
                return false;
        }
    } else {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            int n = BIO_read(chain, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
        }
    }
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        if (PKCS7_signatureVerify(chain, signature, sk_PKCS7_SIGNER_INFO_value(infos, i),
                                  sk_X509_value(signers.get(), i)) <= 0) {
            return false;
        }
    }
    return true;
}

X509Ptr SignatureVerification::getCorvaneRoot() const {
    if (rootCertificate_.empty())
        return nullptr;
    const unsigned char* bytes = rootCertificate_.data();
    X509Ptr root(d2i_X509(nullptr, &bytes, static_cast<long>(rootCertificate_.size())));
    if (!root)
        ERR_clear_error();
    return root;
}

StorePtr SignatureVerification::makeStoreForPkcs7() {
    StorePtr store(X509_STORE_new());
    if (!store) {
        setErrorString("Error creating X509_STORE object");
        return nullptr;
    }
    X509_STORE_set_verify_cb(store.get(), &SignatureVerification::verifyCallback);
    X509_STORE_set_ex_data(store.get(), storeIndex(), this);
    // The trusted list holds the built-in root alone; a root that does not parse leaves the
    // store without a trust anchor, so every chain fails.
    X509Ptr root = getCorvaneRoot();
    if (root && X509_STORE_add_cert(store.get(), root.get()) != 1) {
        ERR_clear_error();
        setErrorString("Unable to add trused certificate to store");
        return store;
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_IGNORE_CRITICAL);
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

SignatureVerification* SignatureVerification::ownerOf(X509_STORE_CTX* context) {
    X509_STORE* store = X509_STORE_CTX_get0_store(context);
    if (!store)
        return nullptr;
    return static_cast<SignatureVerification*>(X509_STORE_get_ex_data(store, storeIndex()));
}

int SignatureVerification::verifyCallback(int ok, X509_STORE_CTX* context) {
    SignatureVerification* self = ownerOf(context);
    if (!self)
        return ok;
    if (ok) {
        X509* current = X509_STORE_CTX_get_current_cert(context);
        if (current && self->certChain_ && X509_up_ref(current)) {
            if (!sk_X509_push(self->certChain_, current))
                X509_free(current);
        }
    } else {
        self->lastVerifyError_ = X509_STORE_CTX_get_error(context);
        self->lastVerifyErrorText_ = X509_verify_cert_error_string(self->lastVerifyError_);
    }
    return ok;
}

void SignatureVerification::startFetchingCrlsOnSignature() {
    std::set<std::string> addresses;
    for (int i = 0; certChain_ && i < sk_X509_num(certChain_); ++i) {
        for (auto& url : crlDistributionUrls(sk_X509_value(certChain_, i)))
            addresses.insert(url);
    }
    if (!addresses.empty() && downloader_) {
        downloader_->setUrlStrings({addresses.begin(), addresses.end()});
        downloader_->setIgnoreFailures(true);
        downloader_->startDownload(kCrlDownloadDone);
        return;
    }
    verifyDataAtPath(dataPath_, signaturePath_);
}

void SignatureVerification::handleDownloaderDone(bool success,
                                                 const std::vector<std::string>& files) {
    if (success && !files.empty()) {
        crlPaths_ = files;
    } else {
        install::DebugTrace("Warning: Unable to fetch certificate revocation files");
    }
    // A revocation list that could not be fetched is no failure; its transfer error must not
    // colour a later message.
    if (downloader_)
        downloader_->setLastError(std::nullopt);
    verifyDataAtPath(dataPath_, signaturePath_);
}

void SignatureVerification::resetChain() {
    STACK_OF(X509)* fresh = sk_X509_new_null();
    if (!fresh)
        install::DebugTrace("Warning: Unable to recreate certChain");
    freeChain(certChain_);
    certChain_ = fresh;
}

bool SignatureVerification::checkCertsAgainstCrls() {
    if (!crlPaths_ || crlPaths_->empty())
        return true;
    // Lists that cannot be read are no failure: they are left out.
    std::vector<CrlPtr> lists;
    for (const auto& path : *crlPaths_) {
        for (CrlPtr& crl : readCrlsFromPath(path))
            lists.push_back(std::move(crl));
    }

    STACK_OF(X509)* collected = certChain_;
    certChain_ = sk_X509_new_null();
    if (!certChain_) {
        install::DebugTrace("Warning: Unable to recreate certChain");
        install::logCertChainBegin();
        install::logCertChainSuccess();
        freeChain(collected);
        return true;
    }
    install::logCertChainBegin();
    // Every collected certificate may be the issuer of another; the built-in root too, should
    // the chain not have reached it.
    if (X509Ptr root = getCorvaneRoot(); root && collected) {
        if (sk_X509_push(collected, root.get()))
            root.release();
    }
    bool revoked = false;
    // Last collected first, as the chain was seen.
    for (int i = collected ? sk_X509_num(collected) - 1 : -1; i >= 0 && !revoked; --i)
        revoked = hasCertificateBeenRevoked(sk_X509_value(collected, i), lists, collected);
    if (revoked) {
        lastVerifyError_ = X509_V_ERR_CERT_REVOKED;
        lastVerifyErrorText_ = X509_verify_cert_error_string(X509_V_ERR_CERT_REVOKED);
        install::logCertRevocationFound();
        setErrorString(lastVerifyErrorText_);
        install::logCertChainFailure();
    } else {
        install::logCertChainSuccess();
    }
    freeChain(collected);
    resetChain();
    return !revoked;
}

bool SignatureVerification::hasCertificateBeenRevoked(X509* certificate,
                                                      const std::vector<CrlPtr>& lists,
                                                      STACK_OF(X509) * issuers) {
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    bool revoked = false;
    for (int i = 0; issuers && i < sk_X509_num(issuers) && !revoked; ++i) {
        X509* issuer = sk_X509_value(issuers, i);
        if (X509_NAME_cmp(X509_get_subject_name(issuer), issuerName) != 0)
            continue;
        EVP_PKEY* key = X509_get0_pubkey(issuer);
        // Only the key that signed the certificate speaks for its revocation.
        if (!key || X509_verify(certificate, key) != 1)
            continue;
        for (const auto& crl : lists) {
            if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), issuerName) != 0 ||
                X509_CRL_verify(crl.get(), key) != 1) {
                continue;  // another issuer's list, or one this issuer did not sign
            }
            X509_REVOKED* entry = nullptr;
            if (X509_CRL_get0_by_cert(crl.get(), &entry, certificate) == 1) {
                revoked = true;
                break;
            }
        }
    }
    ERR_clear_error();
    return revoked;
}

std::vector<CrlPtr> SignatureVerification::readCrlsFromPath(const std::string& path) {
    std::vector<CrlPtr> lists;
    BioPtr file(BIO_new_file(path.c_str(), "rb"));
    if (!file) {
        ERR_clear_error();
        install::DebugTrace("Warning: Unable to create BIO for CRL at %s", path.c_str());
        return lists;
    }
    if (CrlPtr crl{d2i_X509_CRL_bio(file.get(), nullptr)}) {
        lists.push_back(std::move(crl));
        return lists;
    }
    ERR_clear_error();
    (void)BIO_reset(file.get());
    // A PEM file may hold several lists, one after the other: each of them counts.
    while (CrlPtr crl{PEM_read_bio_X509_CRL(file.get(), nullptr, nullptr, nullptr)})
        lists.push_back(std::move(crl));
    ERR_clear_error();
    if (lists.empty())
        install::DebugTrace("Warning: Unable to parse CRL at %s", path.c_str());
    return lists;
}

X509Ptr SignatureVerification::readCertificateFromPath(const std::string& path) {
    BioPtr file(BIO_new_file(path.c_str(), "rb"));
    if (!file) {
        ERR_clear_error();
        setErrorString("Unable to create BIO for " + path);
        return nullptr;
    }
    X509Ptr certificate(d2i_X509_bio(file.get(), nullptr));
    if (!certificate) {
        ERR_clear_error();
        (void)BIO_reset(file.get());
        certificate.reset(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    }
    if (!certificate) {
        ERR_clear_error();
        setErrorString("Unable to parse certificate from " + path);
    }
    return certificate;
}

void SignatureVerification::sendNotificationOfResult(bool valid) {
    const void* sender = this;
    platform::DispatchQueue::main()->async([sender, valid] {
        platform::NotificationCenter::defaultCenter().post(kSignatureVerifyDone, sender,
                                                           {{kSignatureKeyIsValid, valid}});
    });
}

}  // namespace setupseed
