// One resource of the operating system (a file descriptor, a handle)
// owned by one object and closed when it goes, so that no early return
// leaks one. Traits names the raw type (Raw), the value meaning "none"
// (kNone), which raw values are real ones (Valid: some calls return more
// than one form of "none") and how one is closed (Close, true when that
// worked, the system's error left as the last one otherwise).
#pragma once

namespace qm::platform {

template <class Traits>
class UniqueResource {
 public:
  using Raw = typename Traits::Raw;

  UniqueResource() = default;
  explicit UniqueResource(Raw r) : r_(Traits::Valid(r) ? r : Traits::kNone) {}
  UniqueResource(UniqueResource&& other) noexcept : r_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      Close();
      r_ = other.Release();
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { Close(); }

  Raw get() const { return r_; }
  explicit operator bool() const { return r_ != Traits::kNone; }
  // Where a call that creates the resource writes it; any held one is
  // closed first.
  Raw* put() {
    Close();
    return &r_;
  }
  // Gives the resource up without closing it.
  Raw Release() {
    Raw r = r_;
    r_ = Traits::kNone;
    return r;
  }
  // Closes the resource now; false when closing failed.
  bool Close() { return !*this || Traits::Close(Release()); }

 private:
  Raw r_ = Traits::kNone;
};

}  // namespace qm::platform
