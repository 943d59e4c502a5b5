#pragma once
// Serving a stand-in on 127.0.0.1 until the process is told to stop: shared by the stand-in
// server and the stand-in voice-model repository.
#include <httplib.h>
#include <signal.h>

#include <functional>

namespace stand_in {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later (call it
// first in main): termination is then taken by serve_on_loopback's own thread. A peer that
// closes early no longer ends the process (SIGPIPE is ignored). Answers the blocked set.
sigset_t block_stop_signals();

// Binds `http` to 127.0.0.1:`port` (0: any free port) without sharing the port with another
// server, prints "listening 127.0.0.1:PORT" as the first line on stdout and serves until
// SIGTERM or SIGINT arrives, calling `on_stop` before the listener stops (and once more when
// it ended by itself). 0 after serving; 1 when the address cannot be bound, said on stderr
// after `program`.
int serve_on_loopback(httplib::Server& http, const char* program, int port,
                      const sigset_t& stop_signals, const std::function<void()>& on_stop = {});

}  // namespace stand_in
