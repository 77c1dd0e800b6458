// never_destroyed<T>: an object built at its definition and kept until the
// process is gone, its destructor never run.
//
// For the locks and condition variables that threads wait on: the exit
// after a stop or a failure runs the static destructors while another
// thread of the run (an unpacking thread, a console handler waiting for
// the main thread) may still wait, and a condition variable must not be
// destroyed under a waiter.
#pragma once

template <typename T>
union never_destroyed {
    T value;
    constexpr never_destroyed() : value() {}
    ~never_destroyed() {}
};
