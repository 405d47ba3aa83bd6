// Thread rules the compiler checks: clang's thread-safety attributes, which
// the compile-only clang check of scripts/test turns into errors
// (-Wthread-safety -Werror). Under other compilers they expand to nothing.
// Header only; no state.
//
// A lock type is a CAPABILITY; a guard that holds one for a scope is a
// SCOPED_CAPABILITY. A member that may only be touched with a lock held is
// GUARDED_BY(lock) (PT_GUARDED_BY for what a pointer member points to); a
// function that expects its caller to hold a lock is REQUIRES(lock), one
// that takes it itself and must not be entered with it held EXCLUDES(lock).
// NO_THREAD_SAFETY_ANALYSIS turns the check off for one function: use it
// only with a comment saying why the analysis cannot follow the locking.
#pragma once

#if defined(__clang__)
#define QUIBO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUIBO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUIBO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUIBO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUIBO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUIBO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUIBO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUIBO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUIBO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUIBO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUIBO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUIBO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUIBO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QUIBO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QUIBO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUIBO_THREAD_ANNOTATION(no_thread_safety_analysis)
