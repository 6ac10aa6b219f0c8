// The HTTPS transport on Windows, over WinHTTP in asynchronous mode.
// WinHTTP has time-outs per phase only, so each wait here is bounded by
// what is left of the exchange's budget, and at the deadline the request
// handle is closed, which ends whatever it was doing.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/http.h"
#include "internal/platform/windows/win_util.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace qm::platform {

namespace {

constexpr DWORD kPieceBytes = 64 * 1024;
// How long a closed request may take to report that it is gone.
constexpr DWORD kCloseWaitMs = 5000;

// Sessions, connections and requests of WinHTTP.
struct InternetHandleTraits : win::HandleTraits {
  static bool Close(HINTERNET h) { return ::WinHttpCloseHandle(h) != 0; }
};
using InternetHandle = UniqueResource<InternetHandleTraits>;

std::string WinHTTPMessage(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset or ended";
    case ERROR_WINHTTP_SECURE_FAILURE: return "TLS failure: the server's certificate or protocol was refused";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS handshake failed";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the server's certificate does not name this host";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server's certificate comes from an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "the server's certificate is invalid";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the operation was cancelled";
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unrecognized URL scheme";
    default: break;
  }
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    return "WinHTTP error " + std::to_string(code);
  }
  return win::SystemMessage(code);
}

// What the status callback reports to the waiting thread.
struct Ctx {
  win::Handle event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // one step completed
  win::Handle closed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the request handle is gone
  std::atomic<DWORD> error{0};
  std::atomic<DWORD> bytes{0};
  std::atomic<DWORD> secureFlags{0};
  std::atomic<DWORD> completed{0};  // the last completion reported
  std::atomic<HINTERNET> request{nullptr};
  char buf[kPieceBytes];
};

// The contexts of the exchanges under way, by an identifier that is never
// used twice: a late notification about a finished request finds nothing,
// even when the system reuses its handle value.
std::mutex contextsMu;
std::map<DWORD_PTR, std::shared_ptr<Ctx>> contexts;
DWORD_PTR nextContextId = 1;

std::pair<DWORD_PTR, std::shared_ptr<Ctx>> NewContext() {
  auto c = std::make_shared<Ctx>();
  std::lock_guard<std::mutex> lock(contextsMu);
  const DWORD_PTR id = nextContextId++;
  contexts[id] = c;
  return {id, c};
}

std::shared_ptr<Ctx> FindContext(DWORD_PTR id) {
  std::lock_guard<std::mutex> lock(contextsMu);
  auto it = contexts.find(id);
  return it == contexts.end() ? nullptr : it->second;
}

// Forgets a context; keep=true when WinHTTP may still write into its
// buffer, which then stays allocated for the rest of the process.
void DropContext(DWORD_PTR id, bool keep) {
  std::lock_guard<std::mutex> lock(contextsMu);
  auto it = contexts.find(id);
  if (it == contexts.end()) return;
  if (keep) {
    static std::vector<std::shared_ptr<Ctx>> retired;
    retired.push_back(it->second);
  }
  contexts.erase(it);
}

void CALLBACK OnStatus(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLen) {
  std::shared_ptr<Ctx> c = FindContext(context);
  // Only the request this context belongs to speaks to it.
  if (c == nullptr || h != c->request.load()) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!::WinHttpReceiveResponse(h, nullptr)) {
        c->error = ::GetLastError();
        ::SetEvent(c->event.get());
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c->completed = status;
      ::SetEvent(c->event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c->bytes = infoLen;
      c->completed = status;
      ::SetEvent(c->event.get());
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && infoLen >= sizeof(DWORD)) c->secureFlags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      c->error = r ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      if (c->error == 0) c->error = ERROR_WINHTTP_INTERNAL_ERROR;
      ::SetEvent(c->event.get());
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: ::SetEvent(c->closed.get()); break;
    default: break;
  }
}

// One exchange: the connection and request handles and their context.
class Exchange {
 public:
  Exchange(std::string url, Deadline deadline) : url_(std::move(url)), deadline_(deadline) {}
  ~Exchange() { Release(); }

  Error Start(HINTERNET session, const HTTPRequest& req, DWORD limitMs) {
    proxied_ = !req.proxy.empty();
    std::wstring wurl = win::Widen(url_);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return Fail(::GetLastError());
    if (uc.nScheme != INTERNET_SCHEME_HTTPS) return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring object(uc.lpszUrlPath, uc.dwUrlPathLength);
    object.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    connect_ = InternetHandle(::WinHttpConnect(session, host.c_str(), uc.nPort, 0));
    if (!connect_) return Fail(::GetLastError());
    request_ = InternetHandle(::WinHttpOpenRequest(connect_.get(), L"POST", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request_) return Fail(::GetLastError());
    ctx_->request = request_.get();
    // Each setting fails the exchange rather than leave a default in place.
    DWORD_PTR ctxValue = id_;
    if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &ctxValue, sizeof ctxValue)) {
      return OptionFailed("WINHTTP_OPTION_CONTEXT_VALUE", ::GetLastError());
    }
    // Authentication stays off, except that a proxy's challenge may be
    // answered (AnswerProxy): never automatically, so the service never
    // gets the machine's credentials.
    // Through a proxy, each exchange opens its own tunnel and closes it:
    // a connection kept for reuse is one to the proxy, and a later request
    // must never travel in a tunnel opened for another host or port
    // (Wine's pool, for one, knows connections only by the proxy's name).
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    features |= proxied_ ? WINHTTP_DISABLE_KEEP_ALIVE : WINHTTP_DISABLE_AUTHENTICATION;
    if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return OptionFailed("WINHTTP_OPTION_DISABLE_FEATURE", ::GetLastError());
    }
    if (proxied_) {
      DWORD never = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
      if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &never, sizeof never)) {
        return OptionFailed("WINHTTP_OPTION_AUTOLOGON_POLICY", ::GetLastError());
      }
    }
    const int ms = static_cast<int>(limitMs);
    if (!::WinHttpSetTimeouts(request_.get(), ms, ms, ms, ms)) return OptionFailed("time-outs", ::GetLastError());
    for (const auto& [name, value] : req.headers) {
      std::wstring line = win::Widen(name + ": " + value);
      if (!::WinHttpAddRequestHeaders(request_.get(), line.c_str(), static_cast<DWORD>(-1),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return Fail(::GetLastError());
      }
    }
    body_ = req.body;
    if (Error e = Send(ctxValue)) return e;
    // A proxy asking for a logon gets the machine's, once; a second 407
    // is its refusal.
    if (proxied_ && status_ == HTTP_STATUS_PROXY_AUTH_REQ && AnswerProxy()) {
      if (Error e = Send(ctxValue)) return e;
    }
    if (proxied_ && !TunnelOpened()) {
      return Errorf("Post %q: the proxy refused the tunnel: HTTP %d", {url_, static_cast<std::int64_t>(status_)});
    }
    return {};
  }

  int status() const { return status_; }

  Result<size_t> Read(char* buf, size_t n) {
    if (done_) return size_t{0};
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, kPieceBytes));
    ::ResetEvent(ctx_->event.get());
    ctx_->bytes = 0;
    ctx_->completed = 0;
    if (!::WinHttpReadData(request_.get(), ctx_->buf, want, nullptr)) {
      Error e = Fail(::GetLastError());
      return Errorf("reading the reply: %w", {&e});
    }
    if (Error e = Wait(WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) return Errorf("reading the reply: %w", {&e});
    const DWORD got = ctx_->bytes;
    if (got == 0) {
      done_ = true;
      return size_t{0};
    }
    std::memcpy(buf, ctx_->buf, got);
    return static_cast<size_t>(got);
  }

 private:
  // Sends the request and waits for the reply's head; status_ holds its
  // status.
  Error Send(DWORD_PTR ctxValue) {
    ::ResetEvent(ctx_->event.get());
    ctx_->completed = 0;
    if (!::WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              body_.empty() ? WINHTTP_NO_REQUEST_DATA : body_.data(), static_cast<DWORD>(body_.size()),
                              static_cast<DWORD>(body_.size()), ctxValue)) {
      return Fail(::GetLastError());
    }
    if (Error e = Wait(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return e;
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
      return Fail(::GetLastError());
    }
    status_ = static_cast<int>(code);
    return {};
  }

  // Sets the logon of the account running the agent (the machine account
  // for SYSTEM) for the proxy alone, when the proxy offers Negotiate or
  // NTLM: the schemes that need no password. False when it offers
  // neither, or the challenge is not the proxy's.
  bool AnswerProxy() {
    DWORD supported = 0, first = 0, target = 0;
    if (!::WinHttpQueryAuthSchemes(request_.get(), &supported, &first, &target)) return false;
    if (target != WINHTTP_AUTH_TARGET_PROXY) return false;
    DWORD scheme = 0;
    if (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) {
      scheme = WINHTTP_AUTH_SCHEME_NEGOTIATE;
    } else if (supported & WINHTTP_AUTH_SCHEME_NTLM) {
      scheme = WINHTTP_AUTH_SCHEME_NTLM;
    } else {
      return false;
    }
    return ::WinHttpSetCredentials(request_.get(), WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr) != 0;
  }

  // Whether the reply came through the tunnel from the service: only then
  // was a TLS session made, whose key strength the request can show. A
  // reply without one is the proxy's answer to CONNECT.
  bool TunnelOpened() {
    DWORD bits = 0;
    DWORD size = sizeof bits;
    return ::WinHttpQueryOption(request_.get(), WINHTTP_OPTION_SECURITY_KEY_BITNESS, &bits, &size) && bits != 0;
  }

  Error OptionFailed(const char* option, DWORD code) {
    return Errorf("Post %q: setting %s: %s", {url_, option, WinHTTPMessage(code)});
  }

  Error Fail(DWORD code) {
    std::string why = WinHTTPMessage(code);
    if (code == ERROR_WINHTTP_SECURE_FAILURE && ctx_->secureFlags != 0) {
      why += " (flags " + std::to_string(ctx_->secureFlags.load()) + ")";
    }
    return Errorf("Post %q: %s", {url_, why});
  }

  // Waits for the step under way, at most until the deadline; at the
  // deadline the request is closed.
  Error Wait(DWORD expected) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_.Remaining()).count();
      const DWORD ms = static_cast<DWORD>(std::max<long long>(left, 0));
      if (::WaitForSingleObject(ctx_->event.get(), ms) != WAIT_OBJECT_0) {
        Release();
        return Errorf("Post %q: %s", {url_, "time limit of the exchange exceeded"});
      }
      if (DWORD e = ctx_->error) return Fail(e);
      if (ctx_->completed == expected) return {};
    }
  }

  // Closes the handles; the context stays alive until WinHTTP reports the
  // request handle gone, and is left alone if it never does.
  void Release() {
    bool keep = false;
    if (request_) {
      request_.Close();
      // Unconfirmed, WinHTTP may still use the context's buffer.
      keep = ::WaitForSingleObject(ctx_->closed.get(), kCloseWaitMs) != WAIT_OBJECT_0;
    }
    connect_.Close();
    DropContext(id_, keep);
    done_ = true;
  }

  std::string url_;
  Deadline deadline_;
  std::pair<DWORD_PTR, std::shared_ptr<Ctx>> made_ = NewContext();
  DWORD_PTR id_ = made_.first;
  std::shared_ptr<Ctx> ctx_ = made_.second;
  InternetHandle connect_;
  InternetHandle request_;
  std::string body_;
  int status_ = 0;
  bool done_ = false;
  bool proxied_ = false;
};

class WinResponse : public HTTPResponse {
 public:
  explicit WinResponse(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  int Status() const override { return x_->status(); }
  Result<size_t> Read(char* buf, size_t n) override { return x_->Read(buf, n); }

 private:
  std::unique_ptr<Exchange> x_;
};

}  // namespace

struct HTTPClient::State {
  InternetHandle session;
  std::string broken;  // why no exchange can be made; empty when ready
  // One session for each proxy named, made on first use: WinHTTP takes a
  // named proxy for a whole session.
  std::map<std::string, InternetHandle> proxied;
};

namespace {

// The session's settings; the first that cannot be made is the reason
// returned, and the client then makes no exchange at all rather than one
// with the library's defaults.
std::string Configure(HINTERNET s) {
  const auto failed = [](const char* what) {
    return "setting " + std::string(what) + ": " + WinHTTPMessage(::GetLastError());
  };
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Systems without TLS 1.3 in WinHTTP: TLS 1.2 only.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      return failed("WINHTTP_OPTION_SECURE_PROTOCOLS");
    }
  }
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy)) {
    return failed("WINHTTP_OPTION_REDIRECT_POLICY");
  }
  if (::WinHttpSetStatusCallback(s, OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return failed("the status callback");
  }
  return "";
}

// The DLLs that WinHTTP and the TLS stack under it load by name only when
// an exchange first needs them. A system DLL's own late loads should follow
// the search that wmain limited to System32, but not every loader does so
// (Wine's searches the program's folder for them): loaded here from
// System32 first, each is already in the process when they ask for it by
// name, and nothing is searched for. They stay loaded until the process
// ends; a name this Windows lacks is one it does not need.
void LoadExchangeDlls() {
  for (const wchar_t* name : {L"crypt32.dll", L"cryptnet.dll", L"secur32.dll"}) {
    (void)::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

}  // namespace

HTTPClient::HTTPClient(std::chrono::milliseconds limit) : limit_(limit), state_(new State) {
  LoadExchangeDlls();
  // Never the system's proxy settings (the machine's WinHTTP setting, a
  // user's, automatic detection): direct unless a request names its own.
  state_->session = InternetHandle(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!state_->session) {
    state_->broken = WinHTTPMessage(::GetLastError());
    return;
  }
  state_->broken = Configure(state_->session.get());
}

HTTPClient::~HTTPClient() = default;

Result<std::unique_ptr<HTTPResponse>> HTTPClient::Post(const HTTPRequest& req) const {
  if (!state_->broken.empty()) return Errorf("Post %q: %s", {req.url, state_->broken});
  HINTERNET session = state_->session.get();
  if (!req.proxy.empty()) {
    InternetHandle& s = state_->proxied[req.proxy];
    if (!s) {
      // The named proxy for every host: no bypass list, so no address
      // (the loopback, a name without a dot) goes around it.
      const std::wstring name = win::Widen(req.proxy);
      InternetHandle made(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), WINHTTP_NO_PROXY_BYPASS,
                                        WINHTTP_FLAG_ASYNC));
      if (!made) return Errorf("Post %q: %s", {req.url, WinHTTPMessage(::GetLastError())});
      if (std::string why = Configure(made.get()); !why.empty()) return Errorf("Post %q: %s", {req.url, why});
      s = std::move(made);
    }
    session = s.get();
  }
  auto x = std::make_unique<Exchange>(req.url, Deadline::After(limit_));
  if (Error e = x->Start(session, req, static_cast<DWORD>(limit_.count()))) return e;
  return std::unique_ptr<HTTPResponse>(new WinResponse(std::move(x)));
}

}  // namespace qm::platform
