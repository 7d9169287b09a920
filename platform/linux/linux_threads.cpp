// Lock, auto-reset event and threads on POSIX threads.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {

// The mutex lives inside the caller's storage, so a lock needs no allocation; the assertion stops
// the build if the platform's mutex outgrows those 64 bytes.
pthread_mutex_t* mutexOf(PlatformLock& lock) {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatformLock::storage));
    return reinterpret_cast<pthread_mutex_t*>(lock.storage);
}

// The mutex guards signalled, which holds the event's state; the condition variable only wakes a
// waiter to look at it.
struct AutoResetEvent {
    pthread_mutex_t mutex;
    pthread_cond_t signal;
    bool signalled;
};

// Serves both as the new thread's start argument and as the caller's handle.
struct Thread {
    pthread_t thread;
    ThreadBody body;
    void* parameter;
};

// Adapts ThreadBody to the signature pthreads expects; the body's uint32_t result is dropped.
void* runThread(void* started) {
    Thread* thread = static_cast<Thread*>(started);
    thread->body(thread->parameter);
    return nullptr;
}

uint32_t lastThreadId;

}  // namespace

void initLock(PlatformLock& lock) { pthread_mutex_init(new (lock.storage) pthread_mutex_t, nullptr); }
void enterLock(PlatformLock& lock) { pthread_mutex_lock(mutexOf(lock)); }
void leaveLock(PlatformLock& lock) { pthread_mutex_unlock(mutexOf(lock)); }
void deleteLock(PlatformLock& lock) { pthread_mutex_destroy(mutexOf(lock)); }

EventHandle createAutoResetEvent() {
    AutoResetEvent* event = static_cast<AutoResetEvent*>(calloc(1, sizeof(AutoResetEvent)));
    if (!event) return nullptr;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must be the clock waitEvent reads for its deadline; changes to the wall clock then leave
    // time-outs alone.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&event->signal, &attributes);
    pthread_condattr_destroy(&attributes);
    return event;
}

void setEvent(EventHandle handle) {
    AutoResetEvent* event = static_cast<AutoResetEvent*>(handle);
    pthread_mutex_lock(&event->mutex);
    // Only the change from false to true wakes a waiter, so repeated signals collapse into one.
    const bool wasSignalled = event->signalled;
    event->signalled = true;
    pthread_mutex_unlock(&event->mutex);
    if (!wasSignalled) pthread_cond_signal(&event->signal);
}

void waitEvent(EventHandle handle, uint32_t timeoutMs) {
    AutoResetEvent* event = static_cast<AutoResetEvent*>(handle);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second, or the timed wait fails with EINVAL and the loop
    // below never sees ETIMEDOUT. With 700000000 ns on the clock, 2500 ms gives 2 s and 1200000000
    // ns, carried to 3 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&event->mutex);
    // Handles an earlier signal without waiting and spurious wake-ups by waiting again; the
    // deadline is absolute, so repeats don't extend it.
    while (!event->signalled) {
        if (pthread_cond_timedwait(&event->signal, &event->mutex, &deadline) == ETIMEDOUT) break;
    }
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
}

void destroyEvent(EventHandle handle) {
    AutoResetEvent* event = static_cast<AutoResetEvent*>(handle);
    if (!event) return;
    pthread_cond_destroy(&event->signal);
    pthread_mutex_destroy(&event->mutex);
    free(event);
}

ThreadHandle createThread(ThreadBody body, void* parameter, uint32_t* threadId) {
    Thread* thread = static_cast<Thread*>(calloc(1, sizeof(Thread)));
    if (!thread) return nullptr;
    thread->body = body;
    thread->parameter = parameter;
    // The thread may run before this call returns, so body and parameter are set first.
    if (pthread_create(&thread->thread, nullptr, runThread, thread) != 0) {
        free(thread);
        return nullptr;
    }
    *threadId = ++lastThreadId;
    return thread;
}

void raiseThreadPriority(ThreadHandle handle) {
    if (!handle) return;
    // Real-time scheduling above every ordinary thread where the process may
    // have it; otherwise the thread keeps its ordinary priority.
    sched_param parameters{};
    // Linux's SCHED_FIFO minimum is 1, which gives 10.
    parameters.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    pthread_setschedparam(static_cast<Thread*>(handle)->thread, SCHED_FIFO, &parameters);
}

void postThreadQuit(uint32_t) {
    // POSIX threads have no message queue; the streaming thread ends on its
    // stop request alone.
}

void waitThread(ThreadHandle handle) {
    if (handle) pthread_join(static_cast<Thread*>(handle)->thread, nullptr);
}

// Frees the record without joining, so waitThread, which reads it, must come first.
void closeThread(ThreadHandle handle) { free(handle); }
