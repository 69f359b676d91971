/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes each pair as PEM files into one
 * folder. The constructor creates a self-signed authority; issue() reads that pair back from disk
 * whenever it needs the authority's signature, so those files must stay in place between calls.
 * One counter gives every certificate its serial number and also names the server files.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace velkora::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileFree {
  void operator()(BIO* file) const { BIO_free(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // No configuration database stands behind the context, so `value` must be complete in itself and
  // cannot refer to a configuration section.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  // X509_add_ext stores a copy, so the extension built here still has to be freed.
  X509_EXTENSION_free(extension);
}

// A certificate for `subject` over `key`, signed by `issuerKey` as `issuer` (itself
// when null).
Certificate make(const std::string& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                 std::chrono::seconds notBefore, std::chrono::seconds notAfter, int serial,
                 bool authority, const std::string& ip) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "allocation");
  X509* raw = certificate.get();
  // X.509 versions count from zero: 2 means v3, which extensions require. The validity bounds are
  // offsets in seconds from the current time, so hours(-24) arrives here as -86400, a start one
  // day ago.
  require(X509_set_version(raw, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(raw), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(raw), notBefore.count()) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(raw), notAfter.count()) != nullptr &&
              X509_set_pubkey(raw, key) == 1,
          "fields");
  // This points into the certificate, so the entry added below changes it in place and the name
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(raw);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(subject.c_str()), -1,
                                     -1, 0) == 1,
          "subject");
  // Without an issuer the certificate acts as its own. Its subject must be set by now, because the
  // next step copies that name as the issuer's.
  X509* signer = issuer != nullptr ? issuer : raw;
  require(X509_set_issuer_name(raw, X509_get_subject_name(signer)) == 1, "issuer");
  if (authority) {
    addExtension(raw, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(raw, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // The "IP:" prefix makes an address entry, the kind TLS clients compare when they connect to
    // an IP address instead of a host name.
    addExtension(raw, signer, NID_subject_alt_name, ("IP:" + ip).c_str());
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's size, hence the test for more than 0 instead of 1.
  require(X509_sign(raw, issuerKey, EVP_sha256()) > 0, "signature");
  return certificate;
}

TestCertificates::Issued write(const std::filesystem::path& folder, const std::string& stem,
                               X509* certificate, EVP_PKEY* key) {
  TestCertificates::Issued files{(folder / (stem + ".pem")).string(),
                                 (folder / (stem + ".key")).string()};
  std::unique_ptr<BIO, FileFree> certificateFile(BIO_new_file(files.certificate.c_str(), "w"));
  std::unique_ptr<BIO, FileFree> keyFile(BIO_new_file(files.key.c_str(), "w"));
  // With no cipher and no passphrase the key is written unencrypted, so it can be loaded without a
  // prompt. Both files are flushed and closed when their owners go out of scope at the return.
  require(
      certificateFile && keyFile && PEM_write_bio_X509(certificateFile.get(), certificate) == 1 &&
          PEM_write_bio_PrivateKey(keyFile.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
      "writing");
  return files;
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  return key;
}

}  // namespace

TestCertificates::TestCertificates(std::filesystem::path folder) : folder_(std::move(folder)) {
  Key key = newKey();
  Certificate certificate =
      make("Velkora Test Authority", key.get(), nullptr, key.get(), std::chrono::hours(-24),
           std::chrono::hours(24), serial_++, true, "");
  authority_ = write(folder_, "authority", certificate.get(), key.get());
}

TestCertificates::Issued TestCertificates::issue(const std::string& ip,
                                                 std::chrono::seconds notBefore,
                                                 std::chrono::seconds notAfter, bool selfSigned) {
  Key key = newKey();
  Certificate certificate;
  // Taken once so that the serial number and the file name agree. The authority used 1, so the
  // first call gets 2 and writes server2.pem and server2.key. A call that throws later still uses
  // up its number.
  const int serial = serial_++;
  if (selfSigned) {
    // The new key signs its own certificate, and the authority's files are not read.
    certificate = make(ip, key.get(), nullptr, key.get(), notBefore, notAfter, serial, false, ip);
  } else {
    std::unique_ptr<BIO, FileFree> authorityFile(BIO_new_file(authority_.certificate.c_str(), "r"));
    std::unique_ptr<BIO, FileFree> authorityKeyFile(BIO_new_file(authority_.key.c_str(), "r"));
    require(authorityFile && authorityKeyFile, "reading the authority");
    Certificate authority(PEM_read_bio_X509(authorityFile.get(), nullptr, nullptr, nullptr));
    Key authorityKey(PEM_read_bio_PrivateKey(authorityKeyFile.get(), nullptr, nullptr, nullptr));
    require(authority && authorityKey, "reading the authority");
    certificate = make(ip, key.get(), authority.get(), authorityKey.get(), notBefore, notAfter,
                       serial, false, ip);
  }
  return write(folder_, "server" + std::to_string(serial), certificate.get(), key.get());
}

}  // namespace velkora::testing
