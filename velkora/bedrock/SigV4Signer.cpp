#include "velkora/bedrock/SigV4Signer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "halvex/core/AsciiCase.h"
#include "halvex/net/HttpUrl.h"

namespace velkora::bedrock {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

using halvex::asciiLower;
using halvex::equalsIgnoringAsciiCase;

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
using Digest = std::array<unsigned char, kSha256Size>;

void sha256(std::initializer_list<std::string_view> parts, unsigned char* out) {
  EVP_MD_CTX* context = digestContext();
  bool ok = EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr) == 1;
  for (const auto part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(context, out, &length) != 1 || length != kSha256Size) {
    throw std::runtime_error("SHA-256 failed");
  }
}

void hexInto(const unsigned char* data, std::size_t size, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
}

using DigestHex = std::array<char, 2 * kSha256Size>;

DigestHex sha256HexOf(std::initializer_list<std::string_view> parts) {
  Digest digest;
  sha256(parts, digest.data());
  DigestHex hex;
  hexInto(digest.data(), digest.size(), hex.data());
  return hex;
}

std::string_view view(const DigestHex& hex) { return {hex.data(), hex.size()}; }

// An HMAC (RFC 2104) key made ready: its two padded blocks, so a key used many
// times is padded once. They are the key in thin disguise and are wiped when dropped.
class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view key) { set(key); }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  ~HmacKey() { wipe(); }

  void set(std::string_view key) {
    unsigned char block[kSha256BlockSize] = {};
    if (key.size() > kSha256BlockSize) {
      sha256({key}, block);
    } else {
      std::memcpy(block, key.data(), key.size());
    }
    for (std::size_t i = 0; i < kSha256BlockSize; ++i) {
      inner_[i] = block[i] ^ 0x36;
      outer_[i] = block[i] ^ 0x5c;
    }
    OPENSSL_cleanse(block, sizeof block);
  }

  void wipe() {
    OPENSSL_cleanse(inner_, sizeof inner_);
    OPENSSL_cleanse(outer_, sizeof outer_);
  }

  // HMAC-SHA256 over the concatenation of `parts`.
  Digest mac(std::initializer_list<std::string_view> parts) const {
    EVP_MD_CTX* context = digestContext();
    bool ok = EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr) == 1 &&
              EVP_DigestUpdate(context, inner_, sizeof inner_) == 1;
    for (const auto part : parts)
      ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
    unsigned char innerHash[kSha256Size];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context, innerHash, &length) != 1 || length != kSha256Size) {
      throw std::runtime_error("SHA-256 failed");
    }
    Digest result;
    sha256({std::string_view(reinterpret_cast<const char*>(outer_), sizeof outer_),
            std::string_view(reinterpret_cast<const char*>(innerHash), sizeof innerHash)},
           result.data());
    return result;
  }

 private:
  unsigned char inner_[kSha256BlockSize] = {};
  unsigned char outer_[kSha256BlockSize] = {};
};

std::string_view view(const Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// The four-step derivation; `out` is the signing key.
void deriveSigningKey(std::string_view secretAccessKey, std::string_view date,
                      std::string_view region, std::string_view service, Digest& out) {
  HmacKey key;
  {
    // The seed holds the secret in clear; it is not left behind in memory.
    unsigned char seed[kSha256BlockSize];
    constexpr std::string_view kPrefix = "AWS4";
    if (kPrefix.size() + secretAccessKey.size() <= sizeof seed) {
      std::memcpy(seed, kPrefix.data(), kPrefix.size());
      std::memcpy(seed + kPrefix.size(), secretAccessKey.data(), secretAccessKey.size());
      key.set(std::string_view(reinterpret_cast<const char*>(seed),
                               kPrefix.size() + secretAccessKey.size()));
      OPENSSL_cleanse(seed, sizeof seed);
    } else {
      std::string longSeed(kPrefix);
      longSeed += secretAccessKey;
      key.set(longSeed);
      OPENSSL_cleanse(longSeed.data(), longSeed.size());
    }
  }
  Digest step = key.mac({date});
  key.set(view(step));
  step = key.mac({region});
  key.set(view(step));
  step = key.mac({service});
  key.set(view(step));
  out = key.mac({"aws4_request"});
  OPENSSL_cleanse(step.data(), step.size());
}

// The signing keys this thread used last, with the inputs they came from. A key
// changes only with the day, region, service or secret, so a thread signing many
// requests derives it once; every input is compared in full, so a refreshed secret
// or a new day never meets a stale key. Per thread, so signing takes no lock; the
// secrets and keys kept here are wiped when replaced and when the thread ends.
class SigningKeyCache {
 public:
  struct Slot {
    std::string secret;
    std::string date;
    std::string region;
    std::string service;
    Digest key{};
    HmacKey hmac;
    bool used = false;
  };

  SigningKeyCache() = default;
  SigningKeyCache(const SigningKeyCache&) = delete;
  SigningKeyCache& operator=(const SigningKeyCache&) = delete;
  ~SigningKeyCache() {
    for (auto& slot : slots_) wipe(slot);
  }

  static SigningKeyCache& forThisThread() {
    thread_local SigningKeyCache cache;
    return cache;
  }

  const Slot& find(std::string_view secret, std::string_view date, std::string_view region,
                   std::string_view service) {
    for (auto& slot : slots_) {
      if (slot.used && slot.date == date && slot.region == region && slot.service == service &&
          slot.secret.size() == secret.size() &&
          CRYPTO_memcmp(slot.secret.data(), secret.data(), secret.size()) == 0) {
        return slot;
      }
    }
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    wipe(slot);
    deriveSigningKey(secret, date, region, service, slot.key);
    slot.hmac.set(view(slot.key));
    slot.secret.assign(secret);
    slot.date.assign(date);
    slot.region.assign(region);
    slot.service.assign(service);
    slot.used = true;
    return slot;
  }

 private:
  static void wipe(Slot& slot) {
    OPENSSL_cleanse(slot.secret.data(), slot.secret.size());
    slot.secret.clear();
    OPENSSL_cleanse(slot.key.data(), slot.key.size());
    slot.hmac.wipe();
    slot.used = false;
  }

  // A few: a thread may alternate between regions, or sign with old and refreshed
  // credentials for a while.
  std::array<Slot, 4> slots_;
  std::size_t next_ = 0;
};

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

void appendCanonicalHeaderValue(std::string& out, std::string_view value) {
  // Almost every value is already canonical; long tokens are then copied whole.
  const bool edgeBlank = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                            value.back() == ' ' || value.back() == '\t');
  if (!edgeBlank && value.find('\t') == std::string_view::npos &&
      value.find("  ") == std::string_view::npos) {
    out += value;
    return;
  }
  bool started = false;
  bool pendingBlank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pendingBlank = started;
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    started = true;
    out.push_back(c);
  }
}

void appendLower(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(asciiLower(c));
}

void appendUriEncoded(std::string& out, std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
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
}

void appendCanonicalUri(std::string& out, std::string_view wirePath) {
  // A path with no empty, "." or ".." segment is already normal; only the encoding is left.
  const bool normal = wirePath.starts_with('/') && wirePath.find("//") == std::string_view::npos &&
                      wirePath.find("/.") == std::string_view::npos;
  appendUriEncoded(out, normal ? wirePath : std::string_view(normalizePath(wirePath)),
                   /*keepSlash=*/true);
}

struct HeaderView {
  std::string_view name;
  std::string_view value;
};

// The canonical request into `text` (cleared first) and its signed header list into
// `signedHeaders`; `headers` is reordered.
void buildCanonicalRequest(std::string& text, std::string& signedHeaders, std::string_view method,
                           std::string_view wirePath, std::string_view rawQuery,
                           std::vector<HeaderView>& headers, std::string_view payloadHash) {
  // Stable, so the values of a repeated name keep the order in which they were sent.
  std::stable_sort(headers.begin(), headers.end(), [](const HeaderView& a, const HeaderView& b) {
    return halvex::lessIgnoringAsciiCase(a.name, b.name);
  });
  text.clear();
  signedHeaders.clear();
  text += method;
  text += '\n';
  appendCanonicalUri(text, wirePath);
  text += '\n';
  if (!rawQuery.empty()) text += canonicalQueryString(rawQuery);
  text += '\n';
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0 && equalsIgnoringAsciiCase(headers[i].name, headers[i - 1].name)) {
      text.back() = ',';  // the '\n' of the previous value
    } else {
      if (!signedHeaders.empty()) signedHeaders += ';';
      appendLower(signedHeaders, headers[i].name);
      appendLower(text, headers[i].name);
      text += ':';
    }
    appendCanonicalHeaderValue(text, headers[i].value);
    text += '\n';
  }
  text += '\n';
  text += signedHeaders;
  text += '\n';
  text += payloadHash;
}

bool isSignedHeader(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "host") || equalsIgnoringAsciiCase(name, "content-type") ||
         (name.size() >= 6 && equalsIgnoringAsciiCase(name.substr(0, 6), "x-amz-"));
}

constexpr std::size_t kAmzDateSize = 16;

// "YYYYMMDDTHHMMSSZ" without gmtime_r, which takes the C library's time-zone lock.
void writeAmzDate(std::chrono::system_clock::time_point time, char* out) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) throw std::invalid_argument("time outside years 0 to 9999");
  const auto digits = [&out](int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out += width;
  };
  digits(year, 4);
  digits(static_cast<int>(static_cast<unsigned>(date.month())), 2);
  digits(static_cast<int>(static_cast<unsigned>(date.day())), 2);
  *out++ = 'T';
  digits(static_cast<int>(clock.hours().count()), 2);
  digits(static_cast<int>(clock.minutes().count()), 2);
  digits(static_cast<int>(clock.seconds().count()), 2);
  *out = 'Z';
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  appendUriEncoded(out, text, keepSlash);
  return out;
}

std::string canonicalUri(std::string_view wirePath) {
  std::string out;
  appendCanonicalUri(out, wirePath);
  return out;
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

std::string sha256Hex(std::string_view data) { return std::string(view(sha256HexOf({data}))); }

std::string amzDate(std::chrono::system_clock::time_point time) {
  std::string out(kAmzDateSize, '\0');
  writeAmzDate(time, out.data());
  return out;
}

CanonicalRequest canonicalRequest(std::string_view method, std::string_view wirePath,
                                  std::string_view rawQuery,
                                  const halvex::net::HttpHeaders& headersToSign,
                                  std::string_view payloadHash) {
  std::vector<HeaderView> headers;
  headers.reserve(headersToSign.size());
  for (const auto& [name, value] : headersToSign) headers.push_back({name, value});
  CanonicalRequest result;
  buildCanonicalRequest(result.text, result.signedHeaders, method, wirePath, rawQuery, headers,
                        payloadHash);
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
  out += view(sha256HexOf({canonicalRequestText}));
  return out;
}

std::string signingKey(std::string_view secretAccessKey, std::string_view date,
                       std::string_view region, std::string_view service) {
  Digest key;
  deriveSigningKey(secretAccessKey, date, region, service, key);
  std::string out(view(key));
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

std::string cachedSigningKey(std::string_view secretAccessKey, std::string_view date,
                             std::string_view region, std::string_view service) {
  return std::string(
      view(SigningKeyCache::forThisThread().find(secretAccessKey, date, region, service).key));
}

std::string signatureOf(std::string_view key, std::string_view toSign) {
  const Digest mac = HmacKey(key).mac({toSign});
  std::string out(2 * kSha256Size, '\0');
  hexInto(mac.data(), mac.size(), out.data());
  return out;
}

SigningUrl parseSigningUrl(std::string_view url) {
  halvex::net::HttpUrl parsed;
  try {
    parsed = halvex::net::HttpUrl::parse(url);
  } catch (const halvex::net::HttpError& error) {
    throw std::invalid_argument(error.what());
  }
  return {std::move(parsed.authority), std::string(parsed.path()), std::string(parsed.query())};
}

void signRequest(halvex::net::HttpRequest& request, const AwsCredentials& credentials,
                 std::string_view region, std::string_view service,
                 std::chrono::system_clock::time_point now) {
  const SigningUrl url = parseSigningUrl(request.url);
  std::erase_if(request.headers, [](const auto& header) {
    return equalsIgnoringAsciiCase(header.first, "Authorization") ||
           equalsIgnoringAsciiCase(header.first, "X-Amz-Date") ||
           equalsIgnoringAsciiCase(header.first, "X-Amz-Security-Token");
  });

  char dateText[kAmzDateSize];
  writeAmzDate(now, dateText);
  const std::string_view date(dateText, sizeof dateText);
  request.headers.emplace_back("X-Amz-Date", date);
  if (credentials.sessionToken) {
    request.headers.emplace_back("X-Amz-Security-Token", *credentials.sessionToken);
  }
  const bool explicitHost =
      std::any_of(request.headers.begin(), request.headers.end(),
                  [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "host"); });
  if (!explicitHost) {
    // Sent as signed: the transfer would otherwise write the host as the URL
    // spells it, and a signature over a different spelling fails.
    request.headers.emplace_back("Host", url.host);
  }

  // Views into the request's headers, which stay as they are until the signature is
  // added; the buffers are the thread's own and keep their capacity between requests.
  thread_local std::vector<HeaderView> toSign;
  thread_local std::string canonical;
  thread_local std::string signedHeaders;
  toSign.clear();
  for (const auto& [name, value] : request.headers) {
    if (isSignedHeader(name)) toSign.push_back({name, value});
  }
  const DigestHex payloadHash = sha256HexOf({request.body});
  buildCanonicalRequest(canonical, signedHeaders, request.method, url.path, url.query, toSign,
                        view(payloadHash));
  toSign.clear();

  const std::string_view day = date.substr(0, 8);
  const DigestHex canonicalHash = sha256HexOf({canonical});
  const auto& key =
      SigningKeyCache::forThisThread().find(credentials.secretAccessKey, day, region, service);
  const Digest mac = key.hmac.mac({kAlgorithm, "\n", date, "\n", day, "/", region, "/", service,
                                   "/aws4_request\n", view(canonicalHash)});
  char signature[2 * kSha256Size];
  hexInto(mac.data(), mac.size(), signature);

  std::string authorization;
  authorization.reserve(kAlgorithm.size() + credentials.accessKeyId.size() + region.size() +
                        service.size() + signedHeaders.size() + sizeof signature + 80);
  authorization.append(kAlgorithm)
      .append(" Credential=")
      .append(credentials.accessKeyId)
      .append("/")
      .append(day)
      .append("/")
      .append(region)
      .append("/")
      .append(service)
      .append("/aws4_request, SignedHeaders=")
      .append(signedHeaders)
      .append(", Signature=")
      .append(signature, sizeof signature);
  request.headers.emplace_back("Authorization", std::move(authorization));
}

}  // namespace velkora::bedrock
