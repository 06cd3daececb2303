// A stand-in GoogleTest program for wine-run.sh's own checks: it prints a passing summary and the line of the heap
// check at exit that tests/support's main ends with, and the mode given as its argument decides what happens
// around them.
//   clean        nothing else
//   unchecked    no line of the heap check at exit, as from a program without tests/support's main
//   fault        a write through a null pointer in an atexit handler, after the summary
//   overflow     a stack overflow in an atexit handler
//   raise        an exception no one handles, raised in an atexit handler
//   child-fault  a copy of this program in mode "fault-now" crashes before the summary; this one ends well
//   heap-check   a write into a freed block must be caught by HeapValidate, or the summary says failed
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void nullWrite(void) { *(volatile int*)0 = 1; }

static int deeper(int n) {
  volatile char frame[4096];
  frame[0] = (char)n;
  if (n < 0) return 0;
  return deeper(n + 1) + frame[0];
}
static void overflow(void) { deeper(0); }

static void raiseUnhandled(void) { RaiseException(0xE0000001u, EXCEPTION_NONCONTINUABLE, 0, NULL); }

static int runCrashingChild(void) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(NULL, self, MAX_PATH) == MAX_PATH) return 0;
  wchar_t command[MAX_PATH + 32];
  swprintf(command, MAX_PATH + 32, L"\"%ls\" fault-now", self);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 0;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

// Without the heap's checks of freed blocks the write goes unnoticed.
static int freedWriteCaught(void) {
  const HANDLE heap = GetProcessHeap();
  char* block = HeapAlloc(heap, 0, 64);
  if (block == NULL || !HeapFree(heap, 0, block)) return 0;
  // Past the free list's links, which the heap itself keeps in a freed block.
  memset(block + 32, 0x41, 16);
  return !HeapValidate(heap, 0, NULL);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "clean";
  int passed = 1;
  if (strcmp(mode, "fault-now") == 0) nullWrite();
  if (strcmp(mode, "fault") == 0) atexit(nullWrite);
  if (strcmp(mode, "overflow") == 0) atexit(overflow);
  if (strcmp(mode, "raise") == 0) atexit(raiseUnhandled);
  if (strcmp(mode, "child-fault") == 0) passed = runCrashingChild();
  if (strcmp(mode, "heap-check") == 0) passed = freedWriteCaught();
  printf("[==========] 1 test from 1 test suite ran. (0 ms total)\n");
  printf(passed ? "[  PASSED  ] 1 test.\n" : "[  PASSED  ] 0 tests.\n[  FAILED  ] 1 test, listed below:\n");
  if (strcmp(mode, "unchecked") != 0) printf("[ HEAPS OK ] every heap validated at exit\n");
  fflush(stdout);
  return passed ? 0 : 1;
}
