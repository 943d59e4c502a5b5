#include "server/loopback.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace stand_in {

sigset_t block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stop_signals;
}

int serve_on_loopback(httplib::Server& http, const char* program, int port,
                      const sigset_t& stop_signals, const std::function<void()>& on_stop) {
  // The library's default shares the port (SO_REUSEPORT), so a second server would listen
  // beside the first and take half of its requests. Only a port left in TIME_WAIT is reused.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                        : (http.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    int why = errno;
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d: %s\n", program, port,
                 why == EADDRINUSE ? "the port is already in use"
                 : why != 0        ? std::strerror(why)
                                   : "the address cannot be bound");
    return 1;
  }
  std::printf("listening 127.0.0.1:%d\n", bound);
  std::fflush(stdout);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (on_stop) on_stop();
    http.stop();
  });
  http.listen_after_bind();
  // listen_after_bind also ends on its own failure: wake the stopper then.
  if (on_stop) on_stop();
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace stand_in
