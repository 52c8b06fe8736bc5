// Feeds arbitrary server replies (status line, headers and body as one byte
// string) to the download road: a loopback server answers every request
// with the input, and the component loads from it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"

namespace {

std::mutex gLock;
std::string gReply;
int gPort = 0;

void Serve(int listener) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Reads the request head, then answers with the input and closes.
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> g(gLock);
      reply = gReply;
    }
    size_t at = 0;
    while (at < reply.size()) {
      const ssize_t n = send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

void Start() {
  PxFormatsInitialize();
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 16);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  gPort = ntohs(a.sin_port);
  std::thread(Serve, s).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (Start(), true);
  (void)started;
  {
    std::lock_guard<std::mutex> g(gLock);
    gReply.assign(reinterpret_cast<const char*>(data), size);
  }
  TImagoIO io;
  io.HttpMaxBytes = 1 << 20;
  io.HttpConnectTimeout = 2;
  io.HttpStallTimeout = 1;
  io.HttpTotalTimeout = 5;
  try {
    io.LoadFromURL("http://127.0.0.1:" + std::to_string(gPort) + "/image");
  } catch (const std::exception&) {
  }
  return 0;
}
