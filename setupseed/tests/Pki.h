#pragma once
// Test fixture: a small public-key infrastructure made with the openssl command-line tool in a
// temporary directory: a root, intermediates, signers with chosen subjects, extended key
// usages and revocation-list distribution points, revocation lists and detached signatures.

#include <string>
#include <vector>

namespace setupseed::testing {

// Runs a shell command; its exit status.
int shell(const std::string& command);
std::string quote(const std::string& text);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

class Pki {
  public:
    // `dir`: an empty directory that holds every file.
    explicit Pki(std::string dir);

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A self-signed CA "<name>.pem" with its key "<name>.key".
    void makeRoot(const std::string& name, const std::string& commonName);
    // A CA or end certificate "<name>.pem" issued by `issuer`. `subject` in openssl's
    // "/C=../O=.." form; `extensions` are lines of an openssl extension section.
    void makeCertificate(const std::string& name, const std::string& issuer,
                         const std::string& subject, const std::vector<std::string>& extensions);
    // What a revocation list may differ in: its dates ("YYYYMMDDHHMMSSZ"; empty: now and 30
    // days on) and extension lines of an openssl section.
    struct CrlOptions {
        std::string lastUpdate;
        std::string nextUpdate;
        std::vector<std::string> extensions;
    };
    // The issuer's revocation list "<name>.crl" (DER) and "<name>.crl.pem", listing `revoked`
    // certificates.
    void makeCrl(const std::string& name, const std::string& issuer,
                 const std::vector<std::string>& revoked, const CrlOptions& options);
    void makeCrl(const std::string& name, const std::string& issuer,
                 const std::vector<std::string>& revoked) {
        makeCrl(name, issuer, revoked, CrlOptions{});
    }
    // A detached DER (or PEM) signature of `data` by `signer`, carrying `chain` certificates.
    void sign(const std::string& data, const std::string& signer,
              const std::vector<std::string>& chain, const std::string& out, bool der = true);
    // DER bytes of a certificate.
    std::vector<uint8_t> der(const std::string& name) const;

    // What `openssl smime -verify` says about a detached signature: true when it verifies with
    // `root` as the only trust anchor (and, when given, the revocation lists of every chain
    // certificate in force).
    bool opensslVerifies(const std::string& data, const std::string& signature,
                         const std::string& root, const std::vector<std::string>& crls = {}) const;

  private:
    std::string dir_;
    int serial_ = 1;
};

}  // namespace setupseed::testing
