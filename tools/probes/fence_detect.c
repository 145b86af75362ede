// Preloaded into the game by tools/fence-check. llvmpipe's rasteriser threads end each scene by
// signalling its fence (lock, count++, broadcast, unlock); the main thread may read the count
// without the lock and free the fence while a thread is still between the count and the unlock.
// This shim sleeps inside every broadcast of a rasteriser thread, widening that window, and counts
// frees of a block holding a condition variable a rasteriser thread is broadcasting. At exit it
// prints "DETECT: widened broadcasts N, frees inside the window M"; M > 0 means the race happened.
// DETECT_AFTER=1 sleeps after the broadcast instead of before it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void*);
static int (*real_bc)(pthread_cond_t*);
// Broadcasts in progress at once (one per rasteriser thread is enough).
#define SLOTS 64
// A fence's size in Mesa 22.3: a freed block this long that holds the condition variable.
#define FENCE_BYTES 0x70
#define WIDEN_US 300
static _Atomic(uintptr_t) inflight[SLOTS];
static atomic_long hits, widened;

int pthread_cond_broadcast(pthread_cond_t* c)
{
    if (!real_bc)
        real_bc = dlsym(RTLD_NEXT, "pthread_cond_broadcast");
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (strncmp(name, "llvmpipe", 8) != 0)
        return real_bc(c);
    int slot = -1;
    for (int i = 0; i < SLOTS; ++i)
    {
        uintptr_t z = 0;
        if (atomic_compare_exchange_strong(&inflight[i], &z, (uintptr_t)c))
        {
            slot = i;
            break;
        }
    }
    atomic_fetch_add(&widened, 1);
    static int after = -1;
    if (after < 0)
    {
        const char* e = getenv("DETECT_AFTER");
        after = e && *e == '1';
    }
    int r = 0;
    if (after)
        r = real_bc(c);
    usleep(WIDEN_US);
    if (slot >= 0)
        atomic_store(&inflight[slot], 0);
    return after ? r : real_bc(c);
}

void free(void* p)
{
    if (p)
    {
        uintptr_t b = (uintptr_t)p;
        for (int i = 0; i < SLOTS; ++i)
        {
            uintptr_t c = atomic_load(&inflight[i]);
            if (c && c >= b && c < b + FENCE_BYTES)
            {
                long n = atomic_fetch_add(&hits, 1) + 1;
                if (n <= 3)
                {
                    char m[160];
                    int k = snprintf(m, sizeof m,
                                     "DETECT: block %p freed while a llvmpipe worker is inside its broadcast (cond at "
                                     "+0x%lx), hit %ld\n",
                                     p, (unsigned long)(c - b), n);
                    write(2, m, k);
                }
            }
        }
    }
    __libc_free(p);
}

__attribute__((destructor)) static void report(void)
{
    char m[128];
    int k = snprintf(m, sizeof m, "DETECT: widened broadcasts %ld, frees inside the window %ld\n", (long)widened,
                     (long)hits);
    write(2, m, k);
}
