#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace halvex::net {

// Why a server's certificate was refused, from OpenSSL's verification result (an
// X509_V_ERR_* code), in words that tell a user what to mend: expired, not valid yet,
// issued for another name, or not issued by an authority the trust store holds.
// Names no host and no secret. Thread-safe.
std::string describeCertificateFailure(long verifyResult);

// The same as an error code: its message() is describeCertificateFailure().
boost::system::error_code certificateFailure(long verifyResult);

}  // namespace halvex::net
