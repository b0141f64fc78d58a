#!/usr/bin/env bash
# Makes the fuzz target's fixed PKI with the openssl tool (run from this folder): a root that the
# target trusts, a signer with the subject, extended key usage and revocation-list address that
# setupseed expects, a detached signature of data.bin, and revocation lists of the root (which go
# to the corpus as seeds). Everything is valid for a century, so the seeds keep working.
set -euo pipefail
cd "$(dirname "$0")"
days=36500
printf 'fuzz installer\n' >data.bin
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days $days -sha256 \
  -keyout root.key -out root.pem -subj "/C=US/O=Corvane Systems Incorporated/CN=Fuzz Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl x509 -in root.pem -outform DER -out root.der
printf '[ext]\nextendedKeyUsage=1.2.840.999999.1.1.12\ncrlDistributionPoints=URI:http://crl.example.invalid/root.crl\n' >signer.ext
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.csr \
  -subj "/C=US/O=Corvane Systems Incorporated/OU=Corvane Trust Services/CN=Corvane QIRA" 2>/dev/null
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 4099 -days $days -sha256 \
  -extfile signer.ext -extensions ext -out signer.pem 2>/dev/null
openssl x509 -in signer.pem -outform DER -out signer.der
openssl smime -sign -binary -in data.bin -signer signer.pem -inkey signer.key -outform DER -out signature.der
# Revocation lists: none revoked, and the signer revoked.
rm -rf ca && mkdir ca && : >ca/index.txt && echo 01 >ca/crlnumber
printf '[ca]\ndefault_ca=own\n[own]\ndatabase=ca/index.txt\ncrlnumber=ca/crlnumber\ndefault_md=sha256\ndefault_crl_days=%s\ncertificate=root.pem\nprivate_key=root.key\n' $days >ca/ca.cnf
openssl ca -config ca/ca.cnf -gencrl -out crl-none.pem 2>/dev/null
openssl ca -config ca/ca.cnf -revoke signer.pem 2>/dev/null
openssl ca -config ca/ca.cnf -gencrl -out crl-signer-revoked.pem 2>/dev/null
openssl crl -in crl-none.pem -outform DER -out crl-none.der
openssl crl -in crl-signer-revoked.pem -outform DER -out crl-signer-revoked.der
rm -rf ca signer.csr signer.ext
