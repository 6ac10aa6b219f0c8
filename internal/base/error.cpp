#include "internal/base/error.h"

#include <cstdio>
#include <cstdlib>

#include "internal/base/text.h"

namespace qm {

namespace {
const std::string kEmpty;
}

void detail::ResultMisuse() { std::abort(); }

Error Error::New(std::string message) { return OfKind(ErrorKind::Plain, std::move(message)); }

Error Error::OfKind(ErrorKind kind, std::string message) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  d->kind = kind;
  return Error(std::move(d));
}

Error Error::ExitFailure(std::uint32_t code, std::string stderrBytes) {
  char buf[32];
  if (code >= 65536) {
    std::snprintf(buf, sizeof buf, "exit status 0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "exit status %u", static_cast<unsigned>(code));
  }
  auto d = std::make_shared<Data>();
  d->message = buf;
  d->kind = ErrorKind::Exit;
  d->exitCode = code;
  d->stderrBytes = std::move(stderrBytes);
  return Error(std::move(d));
}

const std::string& Error::message() const { return data_ ? data_->message : kEmpty; }

Error Error::cause() const { return data_ ? Error(data_->cause) : Error(); }

ErrorKind Error::kind() const { return data_ ? data_->kind : ErrorKind::Plain; }

bool Error::IsDeadline() const {
  for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
    if (d->kind == ErrorKind::DeadlineExceeded || d->kind == ErrorKind::Canceled) return true;
  }
  return false;
}

std::optional<Error::ExitInfo> Error::AsExit() const {
  for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
    if (d->kind == ErrorKind::Exit) return ExitInfo{d->exitCode, &d->stderrBytes};
  }
  return std::nullopt;
}

namespace {

std::string_view ArgText(const FormatArg& a, std::string& scratch) {
  if (const auto* s = std::get_if<std::string_view>(&a)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&a)) {
    scratch = std::to_string(*i);
    return scratch;
  }
  const Error* e = std::get<const Error*>(a);
  return e ? std::string_view(e->message()) : std::string_view();
}

// Shared by Sprintf and Errorf; reports the %w argument when there is one.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  std::string scratch;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out.push_back('%');
      continue;
    }
    long precision = -1;
    if (format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        precision = precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) break;
    char verb = format[i];
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    std::string_view text = ArgText(arg, scratch);
    switch (verb) {
      case 'q': out += text::Quote(text); break;
      case 'w':
        if (wrapped != nullptr && std::holds_alternative<const Error*>(arg)) {
          *wrapped = std::get<const Error*>(arg);
        }
        out += text;
        break;
      case 's':
      case 'v':
      case 'd':
      default:
        if (precision >= 0) {
          out += text::TruncateCodePoints(text, static_cast<size_t>(precision));
        } else {
          out += text;
        }
        break;
    }
  }
  return out;
}

}  // namespace

std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args) {
  return Format(format, args, nullptr);
}

Error Errorf(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string msg = Format(format, args, &wrapped);
  auto d = std::make_shared<Error::Data>();
  d->message = std::move(msg);
  if (wrapped != nullptr) d->cause = wrapped->data_;
  return Error(std::move(d));
}

}  // namespace qm
