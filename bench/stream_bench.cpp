// Model stream figures: the delay the client adds between a server byte and the page's event,
// and the reader's throughput however the reply is cut (it must stay linear).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "models/chat_request.h"
#include "models/sse.h"
#include "models/stream.h"
#include "tests/support/test_app.h"

namespace vardel {
namespace {

using Clock = std::chrono::steady_clock;

// Counts delta events and lets the sender wait for the next one.
class CountingChannel final : public Channel {
 public:
  // Called from the streaming side while the benchmark waits. Every event raises the count, and
  // one without the delta marker also marks the stream as ended.
  void deliver(std::string event) override {
    bool delta = event.find("\"type\":\"delta\"") != std::string::npos;
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!delta) ended_ = true;
    }
    changed_.notify_all();
  }
  // An ended stream wakes the waiter too, so a failure shows at once instead of after ten seconds.
  // The answer is true only if the count was reached with the stream still open; ended_ is read
  // again under the lock.
  bool wait_count(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return count_ >= n || ended_;
    }) && !ended_;
  }
  void wait_end() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_; });
  }

 private:
  // Guards count_ and ended_, which the delivering and the waiting thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  bool ended_ = false;
};

// A socket may take only part of a write, so it goes on from the offset until all is sent, or
// answers false.
bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Frames data as one HTTP chunk: its length in hexadecimal, a line break, the data, a line break.
// 26 bytes are announced as "1a".
std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// One delta line written by a raw loopback server; the time until the channel has it.
void BM_ServerByteToChannelEvent(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one; getsockname then reads it back for
  // the base URL.
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  testing::TestApp app;
  auto channel = std::make_shared<CountingChannel>();
  Provider provider{"vardel", "anthropic", "Vardel", base, "tok_bench"};
  ChatRequest request =
      decode_chat_request(
          json{{"provider_id", "vardel"}, {"model", "m"}, {"messages", json::array()}})
          .value();
  // run_provider_stream returns only when the stream is over, so it gets its own thread while this
  // one plays the server. The lambda holds references to locals, so the thread must be joined
  // before they go.
  std::thread task([&] {
    run_provider_stream(app.state(), "bench", app.state().client, provider, request, channel,
                        make_stream_control());
  });
  int peer = accept(listener, nullptr, nullptr);
  int one = 1;
  // Without this the system could hold back a small write until the previous one is acknowledged,
  // and that wait would be counted as the client's delay.
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Read the request head and body (enough to know it was sent).
  char buf[65536];
  (void)!::read(peer, buf, sizeof buf);
  // Sent ahead of the loop, so the iterations time events alone. Chunked encoding lets each event
  // go out by itself on a body of unknown length.
  write_all(
      peer,
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string line =
      "data: "
      "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n";
  // The channel's count runs over the whole stream, so the target grows with it: iteration 1 waits
  // for 1 event, iteration 2 for 2. Only one event is under way at a time.
  size_t sent = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    write_all(peer, chunk(line));
    if (!channel->wait_count(++sent)) {
      state.SkipWithError("no event");
      break;
    }
    // The measured span includes the write and the waking of this thread, not just the client's
    // own work.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // A failed wait also comes here. The stop event and the zero-length chunk end the reply, which
  // lets the streaming thread finish before the join.
  write_all(peer, chunk("data: {\"type\":\"message_stop\"}\n") + "0\r\n\r\n");
  channel->wait_end();
  task.join();
  close(peer);
  close(listener);
}
BENCHMARK(BM_ServerByteToChannelEvent)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A tutor request carrying a 5 MB page image: built, sent and answered on loopback.
void BM_LargeRequestRoundTrip(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 16);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  testing::TestApp app;
  Provider provider{"vardel", "anthropic", "Vardel", base, "tok_bench"};
  json request{{"provider_id", "vardel"},
               {"model", "m"},
               {"messages",
                {json{{"role", "user"},
                      {"content",
                       {json{{"type", "image"},
                             {"media_type", "image/png"},
                             {"data", std::string(5 << 20, 'A')}}}}}}}};
  // Decoded once ahead of the loop; the iterations reuse it, so decoding is not part of the
  // figure.
  ChatRequest req = decode_chat_request(request).value();
  // Reads one request to the end of its body, then answers a finished reply.
  auto serve_one = [&] {
    int peer = accept(listener, nullptr, nullptr);
    std::string in;
    char buf[1 << 16];
    // Stays npos until the blank line after the head has arrived, then holds the size of the whole
    // request. A head ending at offset 200 with a length of 5,000,000 gives 200 + 4 + 5,000,000.
    size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      ssize_t n = ::read(peer, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t head = in.find("\r\n\r\n");
      if (want == std::string::npos && head != std::string::npos) {
        // The searched name with its colon and space is 16 characters long, so the number starts
        // there; stoul stops at the line's end.
        size_t cl = in.find("Content-Length: ");
        want = head + 4 + std::stoul(in.substr(cl + 16));
      }
    }
    write_all(peer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
              "data: {\"type\":\"message_stop\"}\n");
    // The reply states no length, so closing the connection is what marks the end of its body.
    close(peer);
  };
  for (auto _ : state) {
    // ended_ is never cleared, so each reply needs a channel of its own.
    auto channel = std::make_shared<CountingChannel>();
    // The socket already listens, so the client can connect even before this thread reaches
    // accept.
    std::thread server(serve_one);
    run_provider_stream(app.state(), "bench", app.state().client, provider, req, channel,
                        make_stream_control());
    server.join();
  }
  close(listener);
}
BENCHMARK(BM_LargeRequestRoundTrip)->Unit(benchmark::kMillisecond);

// Repeats whole events until the size is reached, then adds the stop event, so the result is
// somewhat longer than asked. The accented letters take several bytes, so small pieces also cut
// inside a character.
std::string long_reply(size_t bytes) {
  std::string out;
  const std::string event =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
      "{\"type\":\"text_delta\",\"text\":\"uma frase de tamanho comum, com acentuação\"}}\n\n";
  while (out.size() < bytes) out += event;
  return out + "data: {\"type\":\"message_stop\"}\n";
}

// The reader over a 1 MiB reply delivered in pieces of range(0) bytes.
void BM_ReadReplyInPieces(benchmark::State& state) {
  const std::string reply = long_reply(1 << 20);
  size_t piece = static_cast<size_t>(state.range(0));
  size_t events = 0;
  for (auto _ : state) {
    // A reader carries the state of one reply, so each iteration starts with a new one.
    SseReader reader(ReplyForm::Messages, [&](const StreamEvent&) { ++events; });
    // substr shortens the last piece to what is left. As the reply is a little over 1 MiB, even
    // the largest piece size needs two calls.
    for (size_t off = 0; off < reply.size(); off += piece)
      reader.feed(std::string_view(reply).substr(off, piece));
    reader.end_of_body();
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReadReplyInPieces)
    ->Arg(1)
    ->Arg(64)
    ->Arg(16384)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// One 1 MiB line without a line feed until its end, one byte at a time: never rescanned.
void BM_OneLongLineByteByByte(benchmark::State& state) {
  std::string line = "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"" +
                     std::string(1 << 20, 'a') + "\"}}\n";
  for (auto _ : state) {
    size_t events = 0;
    SseReader reader(ReplyForm::Messages, [&](const StreamEvent&) { ++events; });
    // The view points at the loop variable and is valid only during the call, so the reader has to
    // copy what it keeps. Searching the whole line again at each byte would come to about 550
    // billion byte reads.
    for (char c : line) reader.feed(std::string_view(&c, 1));
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_OneLongLineByteByByte)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vardel

BENCHMARK_MAIN();
