/*
 * Turns OpenSSL's verification result into a sentence for users, directly or through an error code
 * that carries only the number and builds the text when message() is called.
 */
#include "halvex/net/CertificateFailure.h"

#include <openssl/x509_vfy.h>

namespace halvex::net {
namespace {

class CertificateFailureCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "certificate"; }
  std::string message(int code) const override { return describeCertificateFailure(code); }
};

}  // namespace

std::string describeCertificateFailure(long verifyResult) {
  std::string why;
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      why = "it has expired";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      why = "it is not valid yet";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      why = "it was issued for another name";
      break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      why = "its issuer is not trusted";
      break;
    default:
      why = "it did not pass verification";
      break;
  }
  // OpenSSL's own text tells apart results that share a reason above, such as a self-signed
  // certificate and a missing issuer.
  return "the server's certificate was refused: " + why + " (" +
         X509_verify_cert_error_string(verifyResult) + ")";
}

boost::system::error_code certificateFailure(long verifyResult) {
  // An error_code holds only a pointer to its category, so the category has to outlive this call.
  static const CertificateFailureCategory category;
  // X509_V_OK (0) would give a code that tests as no error.
  return {static_cast<int>(verifyResult), category};
}

}  // namespace halvex::net
