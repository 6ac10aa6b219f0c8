// The HTTPS transport on the development host, over libcurl. A multi
// handle drives one easy handle so that the reply's head and its body can
// be waited for separately, and the body is handed over in pieces: the
// write callback pauses the transfer while a piece waits to be read.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "internal/platform/http.h"

namespace qm::platform {

namespace {

std::once_flag curlInit;

constexpr size_t kPieceBytes = 64 * 1024;

struct Exchange {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string body;
  std::string pending;  // body bytes received, not yet read
  bool headDone = false;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};
  Deadline deadline = Deadline::Never();

  ~Exchange() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t len = size * n;
    // The blank line that ends a final (non-1xx) head.
    if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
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
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    if (result == CURLE_OPERATION_TIMEDOUT) why = "time limit exceeded (" + why + ")";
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
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return Errorf("Post %q: %s", {url, curl_multi_strerror(mc)});
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          finished = true;
          result = m->data.result;
        }
      }
      if (done() || finished) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining()).count();
      int wait = static_cast<int>(std::clamp<long long>(left, 1, 200));
      curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    }
    return {};
  }
};

class CurlResponse : public HTTPResponse {
 public:
  explicit CurlResponse(std::unique_ptr<Exchange> x, int status) : x_(std::move(x)), status_(status) {}
  int Status() const override { return status_; }
  Result<size_t> Read(char* buf, size_t n) override {
    if (x_->pending.empty() && x_->paused && !x_->finished) {
      x_->paused = false;
      curl_easy_pause(x_->easy, CURLPAUSE_CONT);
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

HTTPClient::HTTPClient(std::chrono::milliseconds limit) : limit_(limit), state_(new State) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HTTPClient::~HTTPClient() = default;

Result<std::unique_ptr<HTTPResponse>> HTTPClient::Post(const HTTPRequest& req) const {
  auto x = std::make_unique<Exchange>();
  x->deadline = Deadline::After(limit_);
  x->url = req.url;
  x->body = req.body;
  x->easy = curl_easy_init();
  x->multi = curl_multi_init();
  if (!x->easy || !x->multi) return Errorf("Post %q: %s", {req.url, "libcurl could not start"});
  for (const auto& [name, value] : req.headers) {
    x->headers = curl_slist_append(x->headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  x->headers = curl_slist_append(x->headers, "Expect:");

  CURL* e = x->easy;
  curl_easy_setopt(e, CURLOPT_URL, x->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, x->body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x->body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x->headers);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Never a proxy, whatever the environment says.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x.get());
  curl_multi_add_handle(x->multi, e);

  Exchange* raw = x.get();
  if (Error err = x->Pump([raw] { return raw->headDone; })) return err;
  if (!x->headDone) {
    if (x->result == CURLE_OK) x->result = CURLE_GOT_NOTHING;
    return x->Failure();
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return std::unique_ptr<HTTPResponse>(new CurlResponse(std::move(x), static_cast<int>(code)));
}

}  // namespace qm::platform
