// Counting and starting the run's worker threads.
#include "payload/worker_threads.h"

platform::DWORD worker_threads_wanted() {
    platform::DWORD processors = platform::GetActiveProcessorCount(platform::ALL_PROCESSOR_GROUPS);
    if (processors < 2) return 0;
    return processors < max_worker_threads ? processors : max_worker_threads;
}

bool start_worker_thread(platform::LPTHREAD_START_ROUTINE work, void* parameter, std::size_t stack_size) {
    platform::HANDLE thread =
        platform::CreateThread(nullptr, stack_size, work, parameter, platform::STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    platform::CloseHandle(thread);
    return true;
}
