#include "Pki.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace setupseed::testing {

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

namespace {
void run(const std::string& command) {
    if (shell(command + " >/dev/null 2>&1") != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}
}  // namespace

Pki::Pki(std::string dir) : dir_(std::move(dir)) {}

void Pki::makeRoot(const std::string& name, const std::string& commonName) {
    run("openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 "
        "-sha256 -keyout " +
        quote(path(name + ".key")) + " -out " + quote(path(name + ".pem")) + " -subj " +
        quote("/C=US/O=Corvane Systems Incorporated/CN=" + commonName) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

void Pki::makeCertificate(const std::string& name, const std::string& issuer,
                          const std::string& subject, const std::vector<std::string>& extensions) {
    std::string ext = "[ext]\n";
    for (const auto& line : extensions)
        ext += line + "\n";
    writeFile(path(name + ".ext"), ext);
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
        quote(path(name + ".key")) + " -out " + quote(path(name + ".csr")) + " -subj " +
        quote(subject));
    run("openssl x509 -req -in " + quote(path(name + ".csr")) + " -CA " +
        quote(path(issuer + ".pem")) + " -CAkey " + quote(path(issuer + ".key")) + " -set_serial " +
        std::to_string(++serial_ * 4099) + " -days 3650 -sha256 -extfile " +
        quote(path(name + ".ext")) + " -extensions ext -out " + quote(path(name + ".pem")));
}

void Pki::makeCrl(const std::string& name, const std::string& issuer,
                  const std::vector<std::string>& revoked, const CrlOptions& options) {
    std::string caDir = path("ca-" + name);
    run("rm -rf " + quote(caDir) + " && mkdir -p " + quote(caDir));
    writeFile(caDir + "/index.txt", "");
    writeFile(caDir + "/crlnumber", "01\n");
    writeFile(caDir + "/ca.cnf",
              "[ca]\ndefault_ca = own\n[own]\ndatabase = " + caDir +
                  "/index.txt\ncrlnumber = " + caDir +
                  "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n"
                  "certificate = " +
                  path(issuer + ".pem") + "\nprivate_key = " + path(issuer + ".key") + "\n" +
                  (options.extensions.empty() ? "" : "crl_extensions = crlext\n"));
    if (!options.extensions.empty()) {
        std::string section = "[crlext]\n";
        for (const auto& line : options.extensions)
            section += line + "\n";
        writeFile(caDir + "/ca.cnf", readFile(caDir + "/ca.cnf") + section);
    }
    for (const auto& certificate : revoked) {
        run("openssl ca -config " + quote(caDir + "/ca.cnf") + " -revoke " +
            quote(path(certificate + ".pem")));
    }
    std::string dates;
    if (!options.lastUpdate.empty())
        dates += " -crl_lastupdate " + options.lastUpdate;
    if (!options.nextUpdate.empty())
        dates += " -crl_nextupdate " + options.nextUpdate;
    run("openssl ca -config " + quote(caDir + "/ca.cnf") + " -gencrl" + dates + " -out " +
        quote(path(name + ".crl.pem")));
    run("openssl crl -in " + quote(path(name + ".crl.pem")) + " -outform DER -out " +
        quote(path(name + ".crl")));
}

void Pki::sign(const std::string& data, const std::string& signer,
               const std::vector<std::string>& chain, const std::string& out, bool der) {
    std::string certfile;
    if (!chain.empty()) {
        std::string bundle;
        for (const auto& c : chain)
            bundle += readFile(path(c + ".pem"));
        writeFile(path(signer + ".chain.pem"), bundle);
        certfile = " -certfile " + quote(path(signer + ".chain.pem"));
    }
    run("openssl smime -sign -binary -in " + quote(data) + " -signer " +
        quote(path(signer + ".pem")) + " -inkey " + quote(path(signer + ".key")) + certfile +
        " -outform " + (der ? "DER" : "PEM") + " -out " + quote(out));
}

std::vector<uint8_t> Pki::der(const std::string& name) const {
    std::string out = path(name + ".der");
    run("openssl x509 -in " + quote(path(name + ".pem")) + " -outform DER -out " + quote(out));
    std::string bytes = readFile(out);
    return {bytes.begin(), bytes.end()};
}

bool Pki::opensslVerifies(const std::string& data, const std::string& signature,
                          const std::string& root, const std::vector<std::string>& crls) const {
    std::string anchors = readFile(path(root + ".pem"));
    for (const auto& crl : crls)
        anchors += readFile(path(crl + ".crl.pem"));
    std::string caFile =
        path("anchors-" + std::to_string(std::hash<std::string>{}(anchors)) + ".pem");
    writeFile(caFile, anchors);
    std::string command = "openssl smime -verify -binary -inform DER -in " + quote(signature) +
                          " -content " + quote(data) + " -CAfile " + quote(caFile) +
                          " -no-CApath -purpose any" + (crls.empty() ? "" : " -crl_check_all") +
                          " -out /dev/null >/dev/null 2>&1";
    return shell(command) == 0;
}

}  // namespace setupseed::testing
