/* A plain C program that loads the reporting library at run time and calls its three exported
 * functions, as another program of the maker would. Usage: weblog_c_client LIBRARY SECONDS
 * It prints one line per step and then waits SECONDS so that NSISLog's thread can send its line. */
#include "weblog/iweblog.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef IWebLog* (*CreateFn)(void);
typedef void (*DestroyFn)(IWebLog*);
typedef int (*NsisLogFn)(int, int, int, int);

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  void* library;
  CreateFn create;
  DestroyFn destroy;
  NsisLogFn nsisLog;
  IWebLog* obj;
  double started;
  int result;

  if (argc < 3) {
    fprintf(stderr, "usage: %s LIBRARY SECONDS\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("dlopen failed: %s\n", dlerror());
    return 1;
  }
  *(void**)&create = dlsym(library, "CreateExportObj");
  *(void**)&destroy = dlsym(library, "DestroyExportObj");
  *(void**)&nsisLog = dlsym(library, "NSISLog");
  if (create == NULL || destroy == NULL || nsisLog == NULL) {
    printf("symbols missing\n");
    return 1;
  }
  obj = create();
  printf("create %s\n", obj != NULL ? "ok" : "null");
  destroy(NULL);
  printf("destroy null ok\n");
  destroy(obj);
  printf("destroy ok\n");
  started = Now();
  result = nsisLog(10202, 5, 1033, 1);
  printf("nsislog %d %s\n", result, Now() - started < 1.0 ? "at once" : "late");
  fflush(stdout);
  sleep((unsigned)atoi(argv[2]));
  return 0;
}
