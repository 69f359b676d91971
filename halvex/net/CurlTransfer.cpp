#include "halvex/net/CurlTransfer.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "halvex/core/AsciiCase.h"
#include "halvex/net/CertificateFailure.h"
#include "halvex/net/HttpRequestCheck.h"
#include "halvex/net/ProxyEnvironment.h"
#include "halvex/net/ResponseLimits.h"

namespace halvex::net {
namespace {

// A streamed answer read more slowly than it arrives pauses the transfer once
// this much is waiting, so memory stays bounded by the reader's pace.
constexpr size_t kMaxBufferedStream = 1024 * 1024;

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, name); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Why a head's framing fields leave the length of the body open to more than one
// reading, in the words of the direct engine's parser, whose rules these are: a
// Content-Length is a list of one decimal number (repeated at most), and a
// Transfer-Encoding comes neither together with it nor again once chunked. None when
// the fields are sound. libcurl would pick one reading (a length it cannot hold, for
// one, as "until the connection closes") and report what came as a whole answer.
std::optional<std::string_view> framingFault(const HttpHeaders& headers) {
  std::optional<std::uint64_t> length;
  bool chunked = false;
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringAsciiCase(name, "Content-Length")) {
      if (chunked) return "bad Content-Length";
      std::string_view rest = value;
      for (;;) {
        const auto comma = rest.find(',');
        const auto item = trim(rest.substr(0, comma));
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
        if (item.empty() || error != std::errc() || end != item.data() + item.size())
          return "bad Content-Length";
        if (length && *length != number) return "multiple Content-Length";
        length = number;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (*length > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        return "bad Content-Length";
    } else if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
      if (chunked || length) return "bad Transfer-Encoding";
      const auto comma = std::string_view(value).rfind(',');
      chunked = equalsIgnoringAsciiCase(
          trim(comma == std::string_view::npos ? std::string_view(value)
                                               : std::string_view(value).substr(comma + 1)),
          "chunked");
    }
  }
  return std::nullopt;
}

HttpError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_PROXY:
      return HttpError::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError::Kind::cancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return HttpError::Kind::invalidRequest;
    default:
      return HttpError::Kind::transfer;
  }
}

template <typename Handler, typename... Args>
void complete(Handler& pending, const boost::asio::any_io_executor&, Args&&... args) {
  pending.post(std::forward<Args>(args)...);
}

// A handle made from scratch costs a dozen allocations (its state, the receive
// buffer) that a reset one keeps; each thread keeps a few finished ones for the
// next transfer. A reset handle carries no option, header or callback of its last
// use. The pool is per thread, so it needs no lock; a handle may be taken on one
// thread and given back on another.
constexpr size_t kPooledHandles = 32;

struct HandlePool {
  std::vector<CURL*> handles;
  ~HandlePool() {
    for (CURL* handle : handles) curl_easy_cleanup(handle);
  }
};

thread_local HandlePool handlePool;

CURL* takeHandle() {
  auto& handles = handlePool.handles;
  if (handles.empty()) return curl_easy_init();
  CURL* handle = handles.back();
  handles.pop_back();
  return handle;
}

void giveBack(CURL* handle) {
  if (handle == nullptr) return;
  auto& handles = handlePool.handles;
  if (handles.size() >= kPooledHandles) {
    curl_easy_cleanup(handle);
    return;
  }
  curl_easy_reset(handle);
  handles.push_back(handle);
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw HttpError(HttpError::Kind::invalidRequest, curl_easy_strerror(code));
}

}  // namespace

CurlTransfer::CurlTransfer(HttpRequest request, Mode mode,
                           const boost::asio::any_io_executor& strand)
    : request_(std::move(request)), mode_(mode), strand_(strand) {
  url_ = checkRequest(request_);

  easy_ = takeHandle();
  if (easy_ == nullptr) throw HttpError(HttpError::Kind::transfer, "out of memory");
  try {
    check(curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str()));
    check(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L));
    check(curl_easy_setopt(easy_, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(easy_, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    check(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, request_.connectTimeout.count()))));
    check(curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_));
    check(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader));
    check(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this));
    check(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody));
    check(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));
    check(curl_easy_setopt(easy_, CURLOPT_PRIVATE, this));
    // libcurl carries a trust store path of its own, where OpenSSL (and so the other
    // engine) honours these variables: the peer is judged alike on both roads.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      check(curl_easy_setopt(easy_, CURLOPT_CAINFO, file));
      check(curl_easy_setopt(easy_, CURLOPT_PROXY_CAINFO, file));
    }
    if (const char* folder = std::getenv("SSL_CERT_DIR"); folder != nullptr && *folder != '\0') {
      check(curl_easy_setopt(easy_, CURLOPT_CAPATH, folder));
      check(curl_easy_setopt(easy_, CURLOPT_PROXY_CAPATH, folder));
    }
    // The body is handed over as the server sent it, as on the direct road: libcurl
    // asks for no encoding and decodes none, whatever the caller's headers ask for.
    check(curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    check(curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlTransfer::onPrerequest));
    check(curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this));

    const bool hasBody = !request_.body.empty() || request_.method == "POST" ||
                         request_.method == "PUT" || request_.method == "PATCH";
    if (request_.method == "HEAD") {
      check(curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L));
    } else if (hasBody) {
      check(curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request_.body.size())));
      check(curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data()));
      if (request_.method != "POST") {
        check(curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str()));
      }
    } else if (request_.method != "GET") {
      check(curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str()));
    }

    // What goes on the wire is what the caller listed (signatures depend on it):
    // libcurl's own defaults for these two are switched off.
    HttpHeaders lines = request_.headers;
    lines.emplace_back("Expect", "");
    if (hasBody && !hasHeader(request_.headers, "Content-Type"))
      lines.emplace_back("Content-Type", "");
    for (const auto& [name, value] : lines) {
      // "Name:" removes a header libcurl would add; "Name;" sends one with an empty value.
      bool remove = value.empty() && (name == "Expect" || name == "Content-Type") &&
                    !hasHeader(request_.headers, name);
      std::string line = value.empty() ? name + (remove ? ":" : ";") : name + ": " + value;
      curl_slist* grown = curl_slist_append(headerList_, line.c_str());
      if (grown == nullptr) throw HttpError(HttpError::Kind::transfer, "out of memory");
      headerList_ = grown;
    }
    check(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_));
  } catch (...) {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
    throw;
  }
  touch();
}

CurlTransfer::~CurlTransfer() {
  // The engine has taken the handle out of its multi handle before letting go.
  giveBack(easy_);
  curl_slist_free_all(headerList_);
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  transfer->touch();
  // Anything but the size handed in makes libcurl abort the transfer.
  return transfer->headerLine(std::string_view(data, size * count)) ? size * count : 0;
}

int CurlTransfer::onPrerequest(void* self, char*, char*, int, int) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  // libcurl comes here once for each time it is about to write the request. A second
  // time means a kept connection broke off before any byte of the answer and libcurl
  // means to send the request again, whatever its method, however long the server had
  // it; one that must not be done twice ends here instead.
  if (++transfer->attempts_ > 1 && !idempotentMethod(transfer->request_.method)) {
    transfer->error_ = std::make_exception_ptr(HttpError(
        HttpError::Kind::transfer, "HTTP request to " + transfer->url_.authority +
                                       " failed: the connection closed before any answer, and a " +
                                       transfer->request_.method + " request is not sent again"));
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  transfer->touch();
  return transfer->body(std::string_view(data, size * count));
}

bool CurlTransfer::headerLine(std::string_view line) {
  if (!headDone_) {
    if (line.starts_with("HTTP/")) {
      if (line.find(" 1") == line.find(' ')) ++interimAnswers_;
      oneHeadBytes_ = 0;
    }
    headBytes_ += line.size();
    oneHeadBytes_ += line.size();
    std::optional<std::string> excess;
    if (oneHeadBytes_ > kMaxHead) {
      excess = std::to_string(kMaxHead) + " bytes in one head";
    } else if (headBytes_ > kMaxHeadBytes) {
      excess = std::to_string(kMaxHeadBytes) + " bytes of headers";
    } else if (interimAnswers_ > kMaxInterimAnswers) {
      excess = std::to_string(kMaxInterimAnswers) + " interim answers";
    }
    if (excess) {
      error_ = std::make_exception_ptr(
          HttpError(HttpError::Kind::transfer,
                    "HTTP response from " + url_.authority + " sent more than " + *excess));
      return false;
    }
  }
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers are dropped.
    response_.headers.clear();
    auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), status);
    }
    response_.status = status;
    return true;
  }
  auto text = trim(line);
  if (text.empty()) {
    if (!headDone_) {
      if (auto fault = framingFault(response_.headers)) {
        error_ = std::make_exception_ptr(
            HttpError(HttpError::Kind::transfer,
                      "HTTP request to " + url_.authority + " failed: " + std::string(*fault)));
        return false;
      }
    }
    if (response_.status == 101 && !headDone_) {
      // The connection now speaks another protocol: the 101 is the final answer, with
      // no body in HTTP, and the connection is of no further use. libcurl would wait
      // for another head; the transfer is ended here and reported as answered.
      switchedProtocols_ = true;
      return false;
    }
    if (response_.status >= 200 && !headDone_) {
      headDone_ = true;
      complete(headHandler_, strand_, std::exception_ptr(), HttpResponse(response_));
    }
    return true;
  }
  // Trailers of a chunked body are not part of the head the caller already has.
  if (headDone_) return true;
  if ((line.front() == ' ' || line.front() == '\t') && !response_.headers.empty()) {
    response_.headers.back().second += ' ';
    response_.headers.back().second += text;
    return true;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return true;
  response_.headers.emplace_back(std::string(trim(text.substr(0, colon))),
                                 std::string(trim(text.substr(colon + 1))));
  return true;
}

size_t CurlTransfer::body(std::string_view data) {
  if (mode_ == Mode::whole) {
    if (response_.body.size() + data.size() > kMaxWholeBody) {
      error_ = std::make_exception_ptr(
          HttpError(HttpError::Kind::transfer,
                    "HTTP response from " + url_.authority + " is larger than the limit"));
      return 0;
    }
    response_.body.append(data);
    return data.size();
  }
  if (readHandler_ && pieces_.empty()) {
    complete(readHandler_, strand_, std::exception_ptr(),
             std::optional<std::string>(std::string(data)));
    return data.size();
  }
  if (buffered_ >= kMaxBufferedStream) {
    // libcurl hands the same bytes again once the transfer is resumed.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  pieces_.emplace_back(data);
  buffered_ += data.size();
  return data.size();
}

void CurlTransfer::setWholeHandler(WholeHandler handler) {
  wholeHandler_ = std::move(handler);
  if (error_) complete(wholeHandler_, strand_, error_, HttpResponse());
}

void CurlTransfer::setHeadHandler(HeadHandler handler) {
  headHandler_ = std::move(handler);
  if (error_) complete(headHandler_, strand_, error_, HttpResponse());
}

bool CurlTransfer::read(ReadHandler handler) {
  readHandler_ = std::move(handler);
  if (!pieces_.empty()) {
    std::string joined;
    joined.reserve(buffered_);
    for (auto& piece : pieces_) joined += piece;
    pieces_.clear();
    buffered_ = 0;
    complete(readHandler_, strand_, std::exception_ptr(),
             std::optional<std::string>(std::move(joined)));
    if (paused_) {
      paused_ = false;
      touch();
      return true;
    }
    return false;
  }
  if (error_) {
    complete(readHandler_, strand_, error_, std::optional<std::string>());
  } else if (finished_) {
    complete(readHandler_, strand_, std::exception_ptr(), std::optional<std::string>());
  }
  return false;
}

void CurlTransfer::finish(CURLcode code) {
  if (finished_) return;
  if (switchedProtocols_) code = CURLE_OK;
  // To libcurl a connection that closes within a head ends the answer: what it read of
  // the head comes back as a whole answer with an empty body (or, with a length among
  // the fields read, as a body cut short).
  if (!headDone_ && !switchedProtocols_ && !error_ &&
      (code == CURLE_OK || code == CURLE_PARTIAL_FILE)) {
    fail(HttpError(HttpError::Kind::transfer,
                   "HTTP request to " + url_.authority + " failed: partial message"));
    return;
  }
  if (code == CURLE_OK) {
    finished_ = true;
    if (mode_ == Mode::whole) {
      complete(wholeHandler_, strand_, std::exception_ptr(), std::move(response_));
      return;
    }
    headDone_ = true;
    complete(headHandler_, strand_, std::exception_ptr(), HttpResponse(response_));
    if (pieces_.empty()) {
      complete(readHandler_, strand_, std::exception_ptr(), std::optional<std::string>());
    }
    return;
  }
  if (error_) {
    failWith(error_);
    return;
  }
  std::string detail = errorText_[0] != '\0' ? std::string(errorText_) : curl_easy_strerror(code);
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    // libcurl checks the name itself once OpenSSL has passed the chain, and says so in
    // its own words; otherwise OpenSSL's verdict says why.
    long verifyResult = X509_V_OK;
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    if (detail.find("target host name") != std::string::npos) {
      detail = describeCertificateFailure(X509_V_ERR_HOSTNAME_MISMATCH);
    } else if (verifyResult != X509_V_OK) {
      detail = describeCertificateFailure(verifyResult);
    }
  }
  auto kind = kindOf(code);
  // Once the request is on its way, what goes wrong is the transfer's doing: a
  // request refused as invalid is one that was never sent. libcurl refuses an answer
  // whose status line it cannot read as it refuses a protocol it does not speak.
  long requestBytes = 0;
  if (kind == HttpError::Kind::invalidRequest &&
      curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK &&
      requestBytes > 0) {
    kind = HttpError::Kind::transfer;
    if (code == CURLE_UNSUPPORTED_PROTOCOL) detail = "bad status";
  }
  long proxyStatus = 0;
  // A proxy that refuses the tunnel means the peer was never reached.
  if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxyStatus) == CURLE_OK &&
      proxyStatus >= 300) {
    kind = HttpError::Kind::connect;
  }
  // libcurl's text may quote a proxy's URL as the environment spelled it, password
  // and all; what reaches the caller (and its logs) must not.
  fail(HttpError(
      kind, withoutProxyCredentials("HTTP request to " + url_.authority + " failed: " + detail)));
}

void CurlTransfer::fail(HttpError error) { failWith(std::make_exception_ptr(std::move(error))); }

void CurlTransfer::failWith(std::exception_ptr error) {
  if (finished_) return;
  finished_ = true;
  error_ = error;
  // Pieces that arrived before the break are still handed out, then the error:
  // they are genuine bytes of the answer and the reader decides what they are worth.
  complete(wholeHandler_, strand_, error, HttpResponse());
  complete(headHandler_, strand_, error, HttpResponse());
  complete(readHandler_, strand_, error, std::optional<std::string>());
}

}  // namespace halvex::net
