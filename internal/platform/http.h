// The HTTPS transport of the agent's one HTTP client: HTTP/1.1 only, no
// redirects followed, no cookies, TLS 1.2 or later checked against the
// system's trusted roots and the URL's host name, and one time limit for
// each exchange as a whole. It connects directly, whatever the environment
// or the system's proxy settings say, unless the request names a proxy:
// then through that proxy alone, in a CONNECT tunnel, with everything
// above unchanged inside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::platform {

struct HTTPRequest {
  std::string url;  // https://host[:port]/path, already checked by the caller
  // Sent in this order; the caller has refused values with control
  // characters. The transport adds only Host, Content-Length and what the
  // connection itself needs.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // host:port of an HTTP proxy to tunnel through, for every host, with no
  // bypass; empty: direct. It sees only "CONNECT host:port" of the URL.
  std::string proxy;
};

// A reply whose head has arrived; the body is read in pieces.
class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;
  virtual int Status() const = 0;
  // Reads up to n bytes of the body into buf; 0 at its end. Fails when the
  // exchange's time limit expires or the connection breaks.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class HTTPClient {
 public:
  // limit: the budget of each exchange as a whole.
  explicit HTTPClient(std::chrono::milliseconds limit);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // Sends a POST and waits for the reply's head. The error never quotes
  // a header value.
  Result<std::unique_ptr<HTTPResponse>> Post(const HTTPRequest& req) const;

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::platform
