// The parts of running a child process that both targets share.
#include "internal/platform/process.h"

#include <algorithm>

namespace qm::platform {

void BoundedCapture::Append(std::string_view bytes) {
  if (head_.size() < kStderrKeep) {
    size_t n = std::min(bytes.size(), kStderrKeep - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (bytes.empty()) return;
  if (bytes.size() >= kStderrKeep) {
    tail_.assign(bytes.substr(bytes.size() - kStderrKeep));
    tailStart_ = 0;
    return;
  }
  if (tail_.size() < kStderrKeep) {
    size_t n = std::min(bytes.size(), kStderrKeep - tail_.size());
    tail_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  // The tail is full: overwrite its oldest bytes.
  for (char c : bytes) {
    tail_[tailStart_] = c;
    tailStart_ = (tailStart_ + 1) % kStderrKeep;
  }
}

std::string BoundedCapture::Take() {
  std::string out = std::move(head_);
  out.append(tail_, tailStart_, std::string::npos);
  out.append(tail_, 0, tailStart_);
  head_.clear();
  tail_.clear();
  tailStart_ = 0;
  return out;
}

std::vector<std::string> SearchDirectories(std::string_view path, char sep) {
  std::vector<std::string> dirs;
  while (true) {
    size_t end = path.find(sep);
    std::string_view dir = path.substr(0, end);
    if (!dir.empty() && dir != ".") dirs.emplace_back(dir);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return dirs;
}

Error DeadlineError(std::string_view what, const Deadline& deadline) {
  Error why = deadline.Err();
  return Errorf("%s: %w", {what, &why});
}

std::string QuoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace qm::platform
