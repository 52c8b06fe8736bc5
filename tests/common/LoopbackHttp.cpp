/*
 * Serves scripted HTTP replies over loopback sockets, one request per connection. The constructor
 * binds and listens before starting the accepting thread, which hands each connection to a worker
 * thread; the worker reads a request head, records it, runs the handler and closes the socket. The
 * stop flag ends the loops, while one mutex guards the recorded requests, the open sockets and the
 * worker list.
 */
#include "tests/common/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

// The first match wins when a name is repeated; HasHeader tells an empty value from an absent
// header.
std::string TLoopbackRequest::Header(const std::string& name) const {
  for (const auto& h : Headers)
    if (Lower(h.first) == Lower(name)) return h.second;
  return {};
}

bool TLoopbackRequest::HasHeader(const std::string& name) const {
  for (const auto& h : Headers)
    if (Lower(h.first) == Lower(name)) return true;
  return false;
}

bool TLoopbackConnection::Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }

bool TLoopbackConnection::Send(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (Stopping()) return false;
    // A send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL makes a
    // vanished peer an error here instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(FFd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void TLoopbackConnection::Pause(int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!Stopping() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TLoopbackHttpServer::TLoopbackHttpServer(THandler handler) : FHandler(std::move(handler)) {
  FListen = ::socket(AF_INET, SOCK_STREAM, 0);
  if (FListen < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  a.sin_port = 0;
  if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0) {
    ::close(FListen);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof a;
  ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  FStopping = true;
  // The acceptor goes first, so no worker can be added after the list is taken.
  if (FAcceptor.joinable()) FAcceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Shutting the sockets down wakes workers blocked in a send or receive.
    for (int fd : FOpenFds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(FWorkers);
  }
  // Joined without the lock, because each worker takes it to finish.
  for (auto& t : workers) t.join();
  ::close(FListen);
}

std::vector<TLoopbackRequest> TLoopbackHttpServer::Requests() {
  std::lock_guard<std::mutex> g(FLock);
  return FRequests;
}

void TLoopbackHttpServer::AcceptLoop() {
  while (!FStopping) {
    pollfd p{FListen, POLLIN, 0};
    // The 20 ms limit lets the loop notice the stop flag when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0) continue;
    ++FConnections;
    std::lock_guard<std::mutex> g(FLock);
    FOpenFds.push_back(fd);
    FWorkers.emplace_back([this, fd] { Serve(fd); });
  }
}

void TLoopbackHttpServer::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !FStopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos) {
    TLoopbackRequest r;
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 != std::string::npos && s2 != std::string::npos && s2 > s1) {
      r.Method = line.substr(0, s1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
      r.Target = line.substr(s1 + 1, s2 - s1 - 1);
      r.Version = line.substr(s2 + 1);
    }
    // pos stands on the line break before the next header; the last header's own break is at end,
    // which stops the loop.
    while (pos < end) {
      const size_t next = head.find("\r\n", pos + 2);
      const std::string h = head.substr(pos + 2, next - pos - 2);
      if (const size_t c = h.find(':'); c != std::string::npos) {
        std::string v = h.substr(c + 1);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        r.Headers.emplace_back(h.substr(0, c), v);
      }
      pos = next;
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      // Recorded before the handler runs, so a test can see the request while its reply is still
      // under way.
      FRequests.push_back(r);
    }
    TLoopbackConnection conn(fd, FStopping);
    FHandler(r, conn);
  }
  std::lock_guard<std::mutex> g(FLock);
  // Forgotten before the close and under the same lock, so the destructor cannot shut down a
  // reused descriptor number.
  FOpenFds.erase(std::remove(FOpenFds.begin(), FOpenFds.end(), fd), FOpenFds.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Each line in headers must bring its own CRLF, as in "Content-Length: 5" plus CRLF.
std::string HttpHead(int status, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Connection: close\r\n\r\n";
}
