#include "velkora/bedrock/SigV4Signer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velkora::bedrock {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string hexEncode(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// SHA-256 fetched once: OpenSSL 3's one-shot HMAC() and EVP_sha256() look the
// algorithm up on every call, which costs more than hashing a short string.
const EVP_MD* sha256Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (algorithm == nullptr) throw std::runtime_error("SHA-256 is not available");
  return algorithm;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One context per thread, reset by each EVP_DigestInit_ex2.
EVP_MD_CTX* digestContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context) throw std::runtime_error("cannot allocate a digest context");
  return context.get();
}

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kSha256BlockSize = 64;

void sha256(std::initializer_list<std::string_view> parts, unsigned char* out) {
  EVP_MD_CTX* context = digestContext();
  bool ok = EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr) == 1;
  for (const auto part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context, out, &length) != 1 || length != kSha256Size) {
    throw std::runtime_error("SHA-256 failed");
  }
}

// HMAC (RFC 2104) over the prefetched digest.
std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char block[kSha256BlockSize] = {};
  if (key.size() > kSha256BlockSize) {
    sha256({key}, block);
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char inner[kSha256BlockSize];
  unsigned char outer[kSha256BlockSize];
  for (std::size_t i = 0; i < kSha256BlockSize; ++i) {
    inner[i] = block[i] ^ 0x36;
    outer[i] = block[i] ^ 0x5c;
  }
  unsigned char innerHash[kSha256Size];
  sha256({std::string_view(reinterpret_cast<const char*>(inner), sizeof inner), data}, innerHash);
  unsigned char mac[kSha256Size];
  sha256({std::string_view(reinterpret_cast<const char*>(outer), sizeof outer),
          std::string_view(reinterpret_cast<const char*>(innerHash), sizeof innerHash)},
         mac);
  // The padded blocks are the key in thin disguise; the secret's first derivation
  // goes through here.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query parameters arrive encoded in whatever style the caller chose; decoding
// before the strict re-encoding makes "a:b" and "a%3Ab" sign alike, as the server
// canonicalises them.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// RFC 3986 dot-segment removal, with empty segments (repeated slashes) dropped too.
std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  const bool trailingSlash =
      path.size() > 1 && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

std::string canonicalHeaderValue(std::string_view value) {
  // Almost every value is already canonical; long tokens are then copied whole.
  const bool edgeBlank = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                            value.back() == ' ' || value.back() == '\t');
  if (!edgeBlank && value.find('\t') == std::string_view::npos &&
      value.find("  ") == std::string_view::npos) {
    return std::string(value);
  }
  std::string out;
  out.reserve(value.size());
  bool pendingBlank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    out.push_back(c);
  }
  return out;
}

void removeHeader(halvex::net::HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return equalsIgnoreCase(header.first, name); });
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string canonicalUri(std::string_view wirePath) {
  return uriEncode(normalizePath(wirePath), /*keepSlash=*/true);
}

std::string canonicalQueryString(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t start = 0;
  while (start < rawQuery.size()) {
    std::size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view item = rawQuery.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      const std::string_view name = item.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
      parameters.emplace_back(uriEncode(percentDecode(name)), uriEncode(percentDecode(value)));
    }
    start = end + 1;
  }
  std::sort(parameters.begin(), parameters.end());
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[kSha256Size];
  sha256({data}, digest);
  return hexEncode(digest, sizeof digest);
}

std::string amzDate(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[20];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, length);
}

CanonicalRequest canonicalRequest(std::string_view method, std::string_view wirePath,
                                  std::string_view rawQuery,
                                  const halvex::net::HttpHeaders& headersToSign,
                                  std::string_view payloadHash) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(headersToSign.size());
  for (const auto& [name, value] : headersToSign) {
    headers.emplace_back(toLower(name), canonicalHeaderValue(value));
  }
  // Stable, so the values of a repeated name keep the order in which they were sent.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  CanonicalRequest result;
  std::string canonicalHeaders;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      canonicalHeaders.pop_back();  // the '\n' of the previous value
      canonicalHeaders += ',';
    } else {
      if (!result.signedHeaders.empty()) result.signedHeaders += ';';
      result.signedHeaders += headers[i].first;
      canonicalHeaders += headers[i].first;
      canonicalHeaders += ':';
    }
    canonicalHeaders += headers[i].second;
    canonicalHeaders += '\n';
  }

  result.text.reserve(256 + canonicalHeaders.size() + wirePath.size() * 2);
  result.text += method;
  result.text += '\n';
  result.text += canonicalUri(wirePath);
  result.text += '\n';
  result.text += canonicalQueryString(rawQuery);
  result.text += '\n';
  result.text += canonicalHeaders;
  result.text += '\n';
  result.text += result.signedHeaders;
  result.text += '\n';
  result.text += payloadHash;
  return result;
}

std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
  std::string scope;
  scope.reserve(date.size() + region.size() + service.size() + 16);
  scope.append(date).append("/").append(region).append("/").append(service).append("/aws4_request");
  return scope;
}

std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequestText) {
  std::string out;
  out.reserve(kAlgorithm.size() + amzDate.size() + scope.size() + 67);
  out.append(kAlgorithm).append("\n").append(amzDate).append("\n").append(scope).append("\n");
  out += sha256Hex(canonicalRequestText);
  return out;
}

std::string signingKey(std::string_view secretAccessKey, std::string_view date,
                       std::string_view region, std::string_view service) {
  std::string seed = "AWS4";
  seed += secretAccessKey;
  const std::string dateKey = hmacSha256(seed, date);
  // The seed holds the secret in clear; it is not left behind in freed memory.
  OPENSSL_cleanse(seed.data(), seed.size());
  const std::string regionKey = hmacSha256(dateKey, region);
  const std::string serviceKey = hmacSha256(regionKey, service);
  return hmacSha256(serviceKey, "aws4_request");
}

std::string signatureOf(std::string_view key, std::string_view toSign) {
  const std::string mac = hmacSha256(key, toSign);
  return hexEncode(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

SigningUrl parseSigningUrl(std::string_view url) {
  std::string_view rest;
  std::string_view defaultPort;
  if (url.size() >= 8 && equalsIgnoreCase(url.substr(0, 8), "https://")) {
    rest = url.substr(8);
    defaultPort = "443";
  } else if (url.size() >= 7 && equalsIgnoreCase(url.substr(0, 7), "http://")) {
    rest = url.substr(7);
    defaultPort = "80";
  } else {
    throw std::invalid_argument("not an absolute http or https URL");
  }
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.find('@') != std::string_view::npos) {
    throw std::invalid_argument("URL with user information cannot be signed");
  }

  std::string_view hostName = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("malformed IPv6 host in URL");
    hostName = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw std::invalid_argument("malformed host in URL");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    hostName = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (hostName.empty()) throw std::invalid_argument("URL without a host");
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::invalid_argument("malformed port in URL");
  }

  SigningUrl result;
  result.host = toLower(hostName);
  if (!port.empty() && port != defaultPort) {
    result.host += ':';
    result.host += port;
  }
  if (authorityEnd != std::string_view::npos) {
    std::string_view target = rest.substr(authorityEnd);
    target = target.substr(0, target.find('#'));
    const std::size_t question = target.find('?');
    result.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) result.query = std::string(target.substr(question + 1));
  }
  if (result.path.empty()) result.path = "/";
  return result;
}

void signRequest(halvex::net::HttpRequest& request, const AwsCredentials& credentials,
                 std::string_view region, std::string_view service,
                 std::chrono::system_clock::time_point now) {
  const SigningUrl url = parseSigningUrl(request.url);
  removeHeader(request.headers, "Authorization");
  removeHeader(request.headers, "X-Amz-Date");
  removeHeader(request.headers, "X-Amz-Security-Token");

  const std::string date = amzDate(now);
  request.headers.emplace_back("X-Amz-Date", date);
  if (credentials.sessionToken) {
    request.headers.emplace_back("X-Amz-Security-Token", *credentials.sessionToken);
  }

  halvex::net::HttpHeaders toSign;
  bool explicitHost = false;
  for (const auto& header : request.headers) {
    const std::string name = toLower(header.first);
    if (name == "host") explicitHost = true;
    if (name == "host" || name == "content-type" || name.starts_with("x-amz-")) {
      toSign.push_back(header);
    }
  }
  if (!explicitHost) {
    // Sent as signed: the transfer would otherwise write the host as the URL
    // spells it, and a signature over a different spelling fails.
    request.headers.emplace_back("Host", url.host);
    toSign.emplace_back("host", url.host);
  }

  const CanonicalRequest canonical =
      canonicalRequest(request.method, url.path, url.query, toSign, sha256Hex(request.body));
  const std::string_view day = std::string_view(date).substr(0, 8);
  const std::string scope = credentialScope(day, region, service);
  const std::string signature =
      signatureOf(signingKey(credentials.secretAccessKey, day, region, service),
                  stringToSign(date, scope, canonical.text));

  std::string authorization;
  authorization.reserve(200);
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.accessKeyId)
      .append("/")
      .append(scope)
      .append(", SignedHeaders=")
      .append(canonical.signedHeaders)
      .append(", Signature=")
      .append(signature);
  request.headers.emplace_back("Authorization", std::move(authorization));
}

}  // namespace velkora::bedrock
