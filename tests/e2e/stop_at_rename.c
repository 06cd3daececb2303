/* Preloaded into the program by the whole-program tests: it stops the process (SIGSTOP) just before or just
   after a rename onto a path that matches the pattern in STOP_AT_RENAME (fnmatch), when STOP_AT_RENAME_WHEN is
   "before" or "after". The test sees the stopped process and kills it there. Without both variables every
   rename passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*RenameFn)(const char*, const char*);
typedef int (*RenameAtFn)(int, const char*, int, const char*);
typedef int (*RenameAt2Fn)(int, const char*, int, const char*, unsigned int);

enum { kNever = 0, kBefore = 1, kAfter = 2 };

static int lf_moment(const char* target) {
  const char* pattern = getenv("STOP_AT_RENAME");
  const char* when = getenv("STOP_AT_RENAME_WHEN");
  if (pattern == NULL || when == NULL || target == NULL || fnmatch(pattern, target, 0) != 0) return kNever;
  if (strcmp(when, "before") == 0) return kBefore;
  if (strcmp(when, "after") == 0) return kAfter;
  return kNever;
}

/* The next definition of a wrapped call; memcpy because ISO C has no cast from an object pointer to a function. */
static void lf_next(const char* name, void* fn, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    fprintf(stderr, "stop_at_rename: no %s to wrap\n", name);
    abort();
  }
  memcpy(fn, &found, size);
}

static void lf_stop(const char* what, const char* target) {
  /* Written first, so the test's run folder shows where the process stood. */
  fprintf(stderr, "stop_at_rename: stopped %s the rename onto %s\n", what, target);
  fflush(stderr);
  raise(SIGSTOP);
}

static int lf_before(const char* target) {
  const int moment = lf_moment(target);
  if (moment == kBefore) lf_stop("before", target);
  return moment;
}

static int lf_after(int moment, const char* target, int result) {
  if (moment == kAfter && result == 0) lf_stop("after", target);
  return result;
}

int rename(const char* from, const char* to) {
  static RenameFn real = NULL;
  if (real == NULL) lf_next("rename", &real, sizeof real);
  const int moment = lf_before(to);
  return lf_after(moment, to, real(from, to));
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static RenameAtFn real = NULL;
  if (real == NULL) lf_next("renameat", &real, sizeof real);
  const int moment = lf_before(to);
  return lf_after(moment, to, real(fromDir, from, toDir, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static RenameAt2Fn real = NULL;
  if (real == NULL) lf_next("renameat2", &real, sizeof real);
  const int moment = lf_before(to);
  return lf_after(moment, to, real(fromDir, from, toDir, to, flags));
}
