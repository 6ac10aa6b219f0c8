// The HTTPS transport on the development host, over libcurl. A multi
// handle drives one easy handle so that the reply's head and its body can
// be waited for separately, and the body is handed over in pieces: the
// write callback pauses the transfer while a piece waits to be read.
//
// libcurl is loaded on first use, so that a run that never talks HTTPS
// does not pay for loading it and the many libraries it needs.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "internal/platform/http.h"

namespace qm::platform {

namespace {

// The libcurl functions used here, each named without its "curl_".
#define QM_CURL_FUNCTIONS(X) \
  X(easy_cleanup)            \
  X(easy_getinfo)            \
  X(easy_init)               \
  X(easy_pause)              \
  X(easy_setopt)             \
  X(easy_strerror)           \
  X(multi_add_handle)        \
  X(multi_cleanup)           \
  X(multi_info_read)         \
  X(multi_init)              \
  X(multi_perform)           \
  X(multi_poll)              \
  X(multi_remove_handle)     \
  X(multi_strerror)          \
  X(slist_append)            \
  X(slist_free_all)

// Those functions, once loaded; `missing` says why they could not be.
struct CurlApi {
#define QM_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  QM_CURL_FUNCTIONS(QM_CURL_MEMBER)
#undef QM_CURL_MEMBER
  std::string missing;
};

const CurlApi& Curl() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      a.missing = ::dlerror();
      return a;
    }
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (fn == nullptr && a.missing.empty()) a.missing = std::string("libcurl has no ") + name;
    };
    decltype(&::curl_global_init) globalInit = nullptr;
    load(globalInit, "curl_global_init");
#define QM_CURL_LOAD(name) load(a.name, "curl_" #name);
    QM_CURL_FUNCTIONS(QM_CURL_LOAD)
#undef QM_CURL_LOAD
    if (a.missing.empty() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) a.missing = "libcurl could not start";
    return a;
  }();
  return api;
}

constexpr size_t kPieceBytes = 64 * 1024;

struct Exchange {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string proxy;  // http://host:port, empty when direct
  std::string body;
  std::string pending;  // body bytes received, not yet read
  bool headDone = false;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};
  Deadline deadline = Deadline::Never();

  ~Exchange() {
    if (multi && easy) Curl().multi_remove_handle(multi, easy);
    if (easy) Curl().easy_cleanup(easy);
    if (multi) Curl().multi_cleanup(multi);
    if (headers) Curl().slist_free_all(headers);
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t len = size * n;
    // The blank line that ends a final (non-1xx) head.
    if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      Curl().easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) x->headDone = true;
    }
    return len;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (x->pending.size() >= kPieceBytes) {
      x->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    x->pending.append(data, size * n);
    return size * n;
  }

  Error Failure() const {
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(Curl().easy_strerror(result));
    if (result == CURLE_OPERATION_TIMEDOUT) why = "time limit exceeded (" + why + ")";
    // The proxy's own answer when it would not open the tunnel.
    long connectCode = 0;
    if (!proxy.empty() && Curl().easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
        connectCode != 0 && connectCode != 200) {
      why = "the proxy refused the tunnel: HTTP " + std::to_string(connectCode);
    }
    return Errorf("Post %q: %s", {url, why});
  }

  // Drives the transfer until done() holds, the transfer ends or the
  // deadline passes.
  template <class Pred>
  Error Pump(Pred done) {
    while (!done() && !finished) {
      if (deadline.Done()) {
        result = CURLE_OPERATION_TIMEDOUT;
        errbuf[0] = '\0';
        finished = true;
        break;
      }
      int running = 0;
      CURLMcode mc = Curl().multi_perform(multi, &running);
      if (mc != CURLM_OK) return Errorf("Post %q: %s", {url, Curl().multi_strerror(mc)});
      int queued = 0;
      while (CURLMsg* m = Curl().multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      if (done() || finished) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining()).count();
      int wait = static_cast<int>(std::clamp<long long>(left, 1, 200));
      Curl().multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    return {};
  }
};

// Sets options on an easy handle; the first that fails is kept, and the
// later ones are not tried.
struct Options {
  CURL* easy;
  std::string failure;  // "setting NAME: why"; empty while all succeed

  template <class T>
  void operator()(CURLoption option, const char* name, T value) {
    if (!failure.empty()) return;
    const CURLcode rc = Curl().easy_setopt(easy, option, value);
    if (rc != CURLE_OK) failure = "setting " + std::string(name) + ": " + Curl().easy_strerror(rc);
  }
};

class CurlResponse : public HTTPResponse {
 public:
  explicit CurlResponse(std::unique_ptr<Exchange> x, int status) : x_(std::move(x)), status_(status) {}
  int Status() const override { return status_; }
  Result<size_t> Read(char* buf, size_t n) override {
    if (x_->pending.empty() && x_->paused && !x_->finished) {
      x_->paused = false;
      Curl().easy_pause(x_->easy, CURLPAUSE_CONT);
    }
    if (Error e = x_->Pump([&] { return !x_->pending.empty(); })) return e;
    if (x_->pending.empty()) {
      if (x_->result != CURLE_OK) {
        Error e = x_->Failure();
        return Errorf("reading the reply: %w", {&e});
      }
      return size_t{0};
    }
    const size_t k = std::min(n, x_->pending.size());
    std::memcpy(buf, x_->pending.data(), k);
    x_->pending.erase(0, k);
    return k;
  }

 private:
  std::unique_ptr<Exchange> x_;
  int status_;
};

}  // namespace

struct HTTPClient::State {};

HTTPClient::HTTPClient(std::chrono::milliseconds limit) : limit_(limit), state_(new State) {}

HTTPClient::~HTTPClient() = default;

Result<std::unique_ptr<HTTPResponse>> HTTPClient::Post(const HTTPRequest& req) const {
  if (!Curl().missing.empty()) return Errorf("Post %q: %s", {req.url, Curl().missing});
  auto x = std::make_unique<Exchange>();
  x->deadline = Deadline::After(limit_);
  x->url = req.url;
  x->body = req.body;
  x->easy = Curl().easy_init();
  x->multi = Curl().multi_init();
  if (!x->easy || !x->multi) return Errorf("Post %q: %s", {req.url, "libcurl could not start"});
  for (const auto& [name, value] : req.headers) {
    x->headers = Curl().slist_append(x->headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  x->headers = Curl().slist_append(x->headers, "Expect:");

  // Each setting fails the exchange rather than leave a default in place.
  CURL* e = x->easy;
  Options set{e, ""};
#define QM_CURL_SET(option, value) set(option, #option, value)
  QM_CURL_SET(CURLOPT_URL, x->url.c_str());
  QM_CURL_SET(CURLOPT_PROTOCOLS_STR, "https");
  QM_CURL_SET(CURLOPT_POST, 1L);
  QM_CURL_SET(CURLOPT_POSTFIELDS, x->body.data());
  QM_CURL_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x->body.size()));
  QM_CURL_SET(CURLOPT_HTTPHEADER, x->headers);
  QM_CURL_SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  QM_CURL_SET(CURLOPT_FOLLOWLOCATION, 0L);
  // Only the proxy the request names, whatever the environment says: an
  // empty proxy and "*" turn the environment's variables off; a named one
  // replaces them, and an empty bypass list outweighs NO_PROXY.
  if (req.proxy.empty()) {
    QM_CURL_SET(CURLOPT_PROXY, "");
    QM_CURL_SET(CURLOPT_NOPROXY, "*");
  } else {
    x->proxy = "http://" + req.proxy;
    QM_CURL_SET(CURLOPT_PROXY, x->proxy.c_str());
    QM_CURL_SET(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    QM_CURL_SET(CURLOPT_NOPROXY, "");
    // HTTPS inside a CONNECT tunnel, even to a plain-HTTP address.
    QM_CURL_SET(CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The request's headers go to the service alone, never to the proxy,
    // and the proxy's answer to CONNECT is not taken for the reply's head.
    QM_CURL_SET(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    QM_CURL_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  QM_CURL_SET(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  QM_CURL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  QM_CURL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  QM_CURL_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  QM_CURL_SET(CURLOPT_NOSIGNAL, 1L);
  QM_CURL_SET(CURLOPT_ERRORBUFFER, x->errbuf);
  QM_CURL_SET(CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  QM_CURL_SET(CURLOPT_HEADERDATA, x.get());
  QM_CURL_SET(CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  QM_CURL_SET(CURLOPT_WRITEDATA, x.get());
#undef QM_CURL_SET
  if (!set.failure.empty()) return Errorf("Post %q: %s", {req.url, set.failure});
  if (CURLMcode mc = Curl().multi_add_handle(x->multi, e); mc != CURLM_OK) {
    return Errorf("Post %q: %s", {req.url, Curl().multi_strerror(mc)});
  }

  Exchange* raw = x.get();
  if (Error err = x->Pump([raw] { return raw->headDone; })) return err;
  if (!x->headDone) {
    if (x->result == CURLE_OK) x->result = CURLE_GOT_NOTHING;
    return x->Failure();
  }
  long code = 0;
  Curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return std::unique_ptr<HTTPResponse>(new CurlResponse(std::move(x), static_cast<int>(code)));
}

}  // namespace qm::platform
