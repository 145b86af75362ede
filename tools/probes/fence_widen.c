// Preloaded into the game by tools/fence-check --widen. Sleeps WIDEN_US microseconds (300 by
// default) inside every broadcast of one of llvmpipe's rasteriser threads, widening the window in
// which the main thread may free a fence the thread is still signalling. With MALLOC_PERTURB_=165
// (freed memory filled with 0xA5) a run that meets it hangs in pthread_cond_broadcast.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int (*real_bc)(pthread_cond_t*);

int pthread_cond_broadcast(pthread_cond_t* c)
{
    if (!real_bc)
        real_bc = dlsym(RTLD_NEXT, "pthread_cond_broadcast");
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (strncmp(name, "llvmpipe", 8) == 0)
    {
        static int us = -1;
        if (us < 0)
        {
            const char* e = getenv("WIDEN_US");
            us = e ? atoi(e) : 300;
        }
        usleep(us);
    }
    return real_bc(c);
}
