// A page's side of the web terminal, as fast as a program can be: logs in through the
// server, opens the WebSocket and measures. Used by bench/velnor.sh.
//   velnor_bench throughput PORT HOST USER FILE   -> "<bytes> <seconds>"
//   velnor_bench echo PORT HOST USER COUNT         -> one latency in microseconds per line
//   velnor_bench interrupt PORT HOST USER RUNS     -> "<ms> <bytes after Ctrl+C>" per run
// The password comes from the environment variable VELNOR_BENCH_PWD.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "velnor_client.h"

namespace {

using namespace harbix::test;
using Clock = std::chrono::steady_clock;

std::unique_ptr<WsClient> open_page(int port, const std::string& host, const std::string& user) {
  const char* pwd = std::getenv("VELNOR_BENCH_PWD");
  Client client(port);
  auto reply = client.login({{"hostname", host}, {"username", user}, {"password", pwd ? pwd : ""}});
  if (!reply["status"].is_null()) throw std::runtime_error("login failed: " + reply["status"].get<std::string>());
  auto page = std::make_unique<WsClient>(port, "/ws?id=" + reply["id"].get<std::string>());
  page->send({{"resize", {200, 50}}});
  if (!page->read_until("$ ")) throw std::runtime_error("no prompt");
  return page;
}

int throughput(int port, const std::string& host, const std::string& user, const std::string& file) {
  auto page = open_page(port, host, user);
  const std::string end = "BENCH-42-END";
  page->send({{"data", "cat " + file + "; echo BENCH-$((40+2))-END\r"}});
  auto t0 = Clock::now();
  std::size_t bytes = 0, messages = 0;
  std::string tail;
  while (true) {
    auto m = page->read();
    if (!m) throw std::runtime_error("socket closed: " + page->reason());
    bytes += m->size();
    ++messages;
    tail += *m;
    if (tail.find(end) != std::string::npos) break;
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::cout << bytes << " " << seconds << " " << messages << "\n";
  return 0;
}

int echo(int port, const std::string& host, const std::string& user, int count) {
  auto page = open_page(port, host, user);
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    page->send({{"data", "x"}});
    if (!page->read_until("x")) throw std::runtime_error("socket closed");
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    std::cout << us << "\n";
    if (i % 50 == 49) {
      page->send({{"data", "\x15"}});  // clear the line now and then
      page->read();
    }
  }
  return 0;
}

// Ctrl+C while `yes` floods a page that reads as fast as it can: milliseconds until the
// prompt is back, and the bytes that came after the keystroke.
// With VELNOR_BENCH_RATE (bytes per second) the client consumes like a slow terminal and
// acknowledges what it consumed, as the page does.
int interrupt(int port, const std::string& host, const std::string& user, int runs) {
  auto page = open_page(port, host, user);
  const char* rate_text = std::getenv("VELNOR_BENCH_RATE");
  double rate = rate_text ? std::atof(rate_text) : 0;
  std::size_t unacked = 0;
  if (rate > 0) page->send({{"ack", 0}});
  auto consume = [&](const std::string& m) {
    if (rate <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(m.size() / rate));
    unacked += m.size();
    if (unacked >= 65536) {
      page->send({{"ack", unacked}});
      unacked = 0;
    }
  };
  for (int i = 0; i < runs; ++i) {
    page->send({{"data", "yes\r"}});
    auto flood_end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < flood_end) consume(page->read().value_or(""));
    auto t0 = Clock::now();
    page->send({{"data", "\x03"}});
    std::size_t after = 0;
    std::string tail;
    while (true) {
      auto m = page->read();
      if (!m) throw std::runtime_error("socket closed");
      after += m->size();
      consume(*m);
      tail += *m;
      if (tail.size() > 256) tail.erase(0, tail.size() - 256);
      if (tail.size() >= 2 && tail.ends_with("$ ")) break;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    std::cout << ms << " " << after << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: velnor_bench throughput|echo PORT HOST USER FILE|COUNT\n";
    return 2;
  }
  try {
    std::string mode = argv[1];
    int port = std::atoi(argv[2]);
    if (mode == "throughput") return throughput(port, argv[3], argv[4], argv[5]);
    if (mode == "echo") return echo(port, argv[3], argv[4], std::atoi(argv[5]));
    if (mode == "interrupt") return interrupt(port, argv[3], argv[4], std::atoi(argv[5]));
  } catch (const std::exception& e) {
    std::cerr << "velnor_bench: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
