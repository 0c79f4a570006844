// Socket::Send when the system takes only part of the bytes: a signal that
// interrupts a blocked send makes it return short (or fail with EINTR), and
// Send must go on with the rest. A small send buffer and a slow reader keep
// the sender blocked while another thread keeps interrupting it.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/ReportError.h"
#include "net/Socket.h"
#include "tests/ul/NetFixture.h"

namespace {

std::atomic<int> interruptions{0};
void CountSignal(int) { ++interruptions; }

void Quiet(int, const char*, int) {}

}  // namespace

TEST(PartialSend, InterruptedSendsDeliverEveryByteInOrder) {
  ErrorHandlerFunction savedHandler = ErrorHandler;
  ErrorHandler = Quiet;
  // no SA_RESTART: a blocked send returns at the signal
  struct sigaction action {}, saved {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

  Socket server, client;
  std::string port = net::FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  ASSERT_EQ(client.Open("127.0.0.1", port.c_str()), 1);
  ASSERT_EQ(server.Accept(), 1);
  int small = 4096;
  setsockopt(client.DataSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(server.DataSocket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  std::vector<char> out(2 << 20);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 31 + i / 997);
  interruptions = 0;
  std::atomic<bool> sending{true};
  int sent = 0;
  std::thread sender([&] {
    sent = client.Send(out.data(), static_cast<int>(out.size()));
    sending = false;
    client.Close();  // the reader sees the end instead of waiting
  });
  pthread_t target = sender.native_handle();
  std::thread interrupter([&] {
    while (sending) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  std::vector<char> in;
  in.reserve(out.size());
  char buffer[1024];
  server.TimeOut = 10;
  for (int reads = 0;; ++reads) {
    int n = server.Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    in.insert(in.end(), buffer, buffer + n);
    if (reads % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sender.join();
  interrupter.join();
  sigaction(SIGUSR1, &saved, nullptr);
  ErrorHandler = savedHandler;

  EXPECT_EQ(sent, 1);
  EXPECT_GT(interruptions.load(), 0) << "the send was never interrupted";
  EXPECT_EQ(in.size(), out.size());
  EXPECT_TRUE(in == out) << "bytes lost or repeated around an interrupted send";
}
