// Threads that share the pieces of one field computation. Started per run and joined
// at its end, so a host that unloads the library never leaves a thread in it.
#ifndef PROXSIM_FIELD_WORKER_POOL_H
#define PROXSIM_FIELD_WORKER_POOL_H

enum : int { max_field_threads = 64 };

typedef void (*pool_task_fn)(int task, void* context);

// Starts threads - 1 workers beside the caller's thread (none for threads <= 1).
void start_worker_pool(int threads);
void stop_worker_pool();

// Runs task(0) .. task(task_count - 1) on the pool and the caller's thread and returns
// when all are done. Tasks must be independent; which thread runs which does not matter.
void run_on_pool(int task_count, pool_task_fn task, void* context);

// Within a task: whether it runs on the thread that called run_on_pool, the one thread
// that may call back into the caller's code (a progress callback).
bool on_calling_thread();

#endif
