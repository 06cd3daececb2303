# Windows build: mingw-w64's C++ library has no futex, and its atomic wait reads the value, then waits on a
# condition variable without reading it again: a wake-up can be lost and the thread waits for ever. In every
# translation unit that defines TARVELON_NO_ATOMIC_WAIT the names that wait through it are deprecated: the
# atomics' wait members and functions, the semaphores, std::latch, std::barrier and std::stop_callback, whose
# destructor waits for a callback running on another thread through a semaphore. So are the library's members that
# wait through them inside its own headers, where a deprecated name is used without a word.
include(cmake/header-guards.cmake)
set(TARVELON_ATOMIC_WAIT_MESSAGE
  "the C++ library's atomic wait can miss its wake-up on Windows: wait on a platform event, with a bound")

# The attribute follows each declared name. The wait members of atomic_flag, the integral, pointer and
# floating-point atomics and the atomic references, and the library's own implementation of them.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" bits/atomic_base.h 9
  "([ \t]void\n[ \t]*wait)\\(" "\\1 _TARVELON_ATOMIC_WAIT_STD (")
# std::atomic<bool>, <T> and <T*>, and the free functions.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" atomic 5
  "([ \t]void\n[ \t]*(wait|atomic_wait|atomic_wait_explicit))\\(" "\\1 _TARVELON_ATOMIC_WAIT_STD (")
# The class, its attribute before its name, and the alias, its attribute after.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" semaphore 1
  "(\n[ \t]*class )(counting_semaphore\n)" "\\1_TARVELON_ATOMIC_WAIT_STD \\2")
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" semaphore 1
  "(using binary_semaphore)( =)" "\\1 _TARVELON_ATOMIC_WAIT_STD\\2")
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" latch 1
  "(\n[ \t]*class )(latch\n)" "\\1_TARVELON_ATOMIC_WAIT_STD \\2")
# The class, and its constructor: a completion whose type is deduced names no class.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" barrier 1
  "(\n[ \t]*class )(barrier\n)" "\\1_TARVELON_ATOMIC_WAIT_STD \\2")
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" barrier 1
  "(\n[ \t]*)(barrier\\(ptrdiff_t __count)" "\\1_TARVELON_ATOMIC_WAIT \\2")
# The class, and its two constructors: a callback whose type is deduced names no class.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" stop_token 1
  "(class \\[\\[nodiscard\\]\\] )(stop_callback\n)" "\\1_TARVELON_ATOMIC_WAIT_STD \\2")
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" stop_token 2
  "(\n[ \t]*)(stop_callback\\((const stop_token&|stop_token&&) __token)" "\\1_TARVELON_ATOMIC_WAIT \\2")
# condition_variable_any's waits with a stop token, each of which makes a stop_callback.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" condition_variable 3
  "(bool wait(_until|_for)?)(\\(_Lock& __lock,[ \t\n]+stop_token __stoken)" "\\1 _TARVELON_ATOMIC_WAIT_STD\\3")
# atomic<shared_ptr> and atomic<weak_ptr>, which wait on their reference count's atomic.
tarvelon_patch_header(ATOMIC_WAIT "${TARVELON_ATOMIC_WAIT_MESSAGE}" bits/shared_ptr_atomic.h 2
  "([ \t]void\n[ \t]*wait)(\\(value_type __old,\n[ \t]*memory_order __o = memory_order_seq_cst\\))"
  "\\1 _TARVELON_ATOMIC_WAIT_STD\\2")

set(refused
  "std::stop_source s | std::stop_callback c(s.get_token(), [] {})"
  "std::binary_semaphore s(0) | s.release()"
  "std::counting_semaphore<4> s(0)"
  "std::latch l(1)"
  "std::barrier b(1)"
  "std::atomic<int> a(0) | a.wait(1)"
  "std::atomic<bool> a(false) | a.wait(true)"
  "int i = 0 | std::atomic<int*> a(&i) | a.wait(nullptr)"
  "std::atomic<double> a(0.0) | a.wait(1.0)"
  "std::atomic_flag f | f.wait(true)"
  "int i = 0 | std::atomic_ref<int> r(i) | r.wait(1)"
  "std::atomic<long> a(0) | std::atomic_wait(&a, 1L)"
  "std::atomic<long> a(0) | std::atomic_wait_explicit(&a, 1L, std::memory_order_relaxed)"
  "std::mutex m | std::condition_variable_any c | std::unique_lock l(m) | std::stop_source s | c.wait(l, s.get_token(), std::true_type())"
  "std::mutex m | std::condition_variable_any c | std::unique_lock l(m) | std::stop_source s | c.wait_for(l, s.get_token(), std::chrono::milliseconds(1), std::true_type())"
  "std::mutex m | std::condition_variable_any c | std::unique_lock l(m) | std::stop_source s | c.wait_until(l, s.get_token(), std::chrono::steady_clock::now(), std::true_type())"
  "std::atomic<std::shared_ptr<int>> a | a.wait(nullptr)"
  "std::atomic<std::weak_ptr<int>> a | a.wait(std::weak_ptr<int>(), std::memory_order_acquire)")
set(allowed
  "std::jthread t([](std::stop_token) {}) | t.request_stop() | bool b = t.get_stop_token().stop_requested()"
  "std::atomic<int> a(0) | a.store(1) | a.notify_all() | std::atomic_flag f | f.test_and_set()"
  "std::mutex m | std::condition_variable c | std::unique_lock l(m) | c.wait_for(l, std::chrono::milliseconds(1))"
  "std::promise<void> p | std::future<void> f = p.get_future() | p.set_value() | f.wait_for(std::chrono::seconds(0))"
  "std::mutex m | std::condition_variable_any c | std::unique_lock l(m) | c.wait_for(l, std::chrono::milliseconds(1), std::true_type()) | c.wait(l, std::true_type())"
  "std::atomic<std::shared_ptr<int>> a | a.store(std::make_shared<int>(1)) | a.notify_all() | std::shared_ptr<int> p = a.load()")
tarvelon_check_refusal(ATOMIC_WAIT "atomic wait can miss its wake-up"
  "atomic;barrier;chrono;condition_variable;future;latch;memory;mutex;semaphore;stop_token;thread;type_traits"
  "${refused}" "${allowed}")
