// The stack protector's guard, set before any code of the program (or of
// the package's actions DLL) runs, and what stops a program whose guard or
// checked memory call caught an overflow.
//
// GCC's own runtime sets the guard from a constructor through CryptoAPI,
// which loads rsaenh.dll, and the DLLs that one imports, while the loader
// still searches the program's own folder: before wmain can limit loading
// to System32, so a look-alike beside the exe would run as whoever runs the
// agent. These definitions take the place of that runtime. The guard is
// set at the program's entry point, before the C runtime starts: no frame
// that checks the guard is live yet, so none can find it changed on return.
// A DLL gets the same at its own entry point, when it is attached: the
// runtime's way would load those DLLs under the loader lock, from wherever
// the process that loads it searches.
// Built without the stack protector, since it runs before the guard is set.
#include <cpuid.h>
#include <windows.h>
#include <x86intrin.h>

#include <cstdint>

extern "C" {
// Read by every protected function.
std::uintptr_t __stack_chk_guard;
#ifdef QM_STACK_GUARD_DLL
// The C runtime's entry point of a DLL.
BOOL WINAPI DllMainCRTStartup(HINSTANCE dll, DWORD reason, LPVOID reserved);
#else
// The C runtime's entry point, for programs with main and with wmain alike.
int mainCRTStartup(void);
#endif
}

namespace {

// One 64-bit mixing step (the finaliser of SplitMix64): every input bit
// reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// A number from the processor's random generator, when it has one; zero
// otherwise. A generator that keeps answering all ones or zero is broken.
std::uint64_t HardwareRandom() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_RDRND)) return 0;
  for (int tries = 0; tries < 10; ++tries) {
    unsigned long long v = 0;
    unsigned char ok = 0;
    __asm__ volatile("rdrand %0; setc %1" : "=r"(v), "=qm"(ok)::"cc");
    if (ok && v != 0 && v != ~0ull) return v;
  }
  return 0;
}

// Drawn from what the kernel and the processor give without loading any
// library: the processor's generator where there is one, and, as the
// Windows C runtime does for its own guard, the clocks, the process and
// thread numbers and the addresses that ASLR places at random. The lowest
// byte is zero, so that a string read or copied up to the guard stops
// there.
std::uintptr_t NewGuard() {
  std::uint64_t acc = 0x9e3779b97f4a7c15ull;
  const auto add = [&acc](std::uint64_t v) { acc = Mix(acc ^ v) + 0x9e3779b97f4a7c15ull; };
  add(HardwareRandom());
  add(__rdtsc());
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  add((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  add(static_cast<std::uint64_t>(counter.QuadPart));
  add((static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) | ::GetCurrentThreadId());
  add(::GetTickCount64());
  add(reinterpret_cast<std::uintptr_t>(&acc));                // the stack
  add(reinterpret_cast<std::uintptr_t>(&__stack_chk_guard));  // the image
  add(reinterpret_cast<std::uintptr_t>(::GetProcessHeap()));  // the heap
  add(__rdtsc());
  const std::uintptr_t guard = Mix(acc) & ~static_cast<std::uintptr_t>(0xff);
  return guard != 0 ? guard : 0x2b992ddfa2324900ull;
}

// Ends the process at once, without running handlers of any kind: the
// stack can no longer be trusted.
[[noreturn]] void Stop(unsigned code) {
  if (::IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) __asm__ volatile("int $0x29" ::"c"(code) : "memory");
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_trap();
}

}  // namespace

extern "C" {

// A protected function found its guard overwritten.
[[noreturn]] void __stack_chk_fail(void) { Stop(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE); }
// A checked memory or string call (_FORTIFY_SOURCE) would have overrun its
// destination.
[[noreturn]] void __chk_fail(void) { Stop(FAST_FAIL_RANGE_CHECK_FAILURE); }

#ifdef QM_STACK_GUARD_DLL
// The entry point of every DLL: the guard once, when the DLL is attached
// to the process, then the C runtime.
BOOL WINAPI qmDllStart(HINSTANCE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) __stack_chk_guard = NewGuard();
  return DllMainCRTStartup(dll, reason, reserved);
}
#else
// The entry point of every program: the guard first, then the C runtime.
int qmStart(void) {
  __stack_chk_guard = NewGuard();
  return mainCRTStartup();
}
#endif
}
