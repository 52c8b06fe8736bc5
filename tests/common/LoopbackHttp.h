// A scripted HTTP server on 127.0.0.1 for tests of the download roads.
//
// Listens on an ephemeral loopback port; each connection is handled on its
// own thread by the test's handler, which reads the parsed request and
// writes whatever reply the case needs (slowly, cut short, endlessly...).
// Requests in absolute form ("GET http://host/...") arrive as well, so the
// server also plays the proxy and no name is ever resolved. The destructor
// stops the handlers (Stopping() turns true) and joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TLoopbackRequest {
  std::string Method, Target, Version;
  std::vector<std::pair<std::string, std::string>> Headers;
  // The header value (name compared without case), empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class TLoopbackConnection {
public:
  explicit TLoopbackConnection(int fd, const std::atomic<bool>& stopping) : FFd(fd), FStopping(stopping) {}
  // False once the peer has gone (or the server stops).
  bool Send(const std::string& bytes);
  bool Send(const void* data, size_t size);
  bool Stopping() const { return FStopping.load(); }
  // Sleeps up to ms, returning early when the server stops.
  void Pause(int ms) const;

private:
  int FFd;
  const std::atomic<bool>& FStopping;
};

class TLoopbackHttpServer {
public:
  using THandler = std::function<void(const TLoopbackRequest&, TLoopbackConnection&)>;
  explicit TLoopbackHttpServer(THandler handler);
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  int Port() const { return FPort; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  std::vector<TLoopbackRequest> Requests();
  int ConnectionCount() const { return FConnections.load(); }

private:
  void AcceptLoop();
  void Serve(int fd);

  THandler FHandler;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnections{0};
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<std::thread> FWorkers;
  std::vector<int> FOpenFds;
  std::vector<TLoopbackRequest> FRequests;
};

// A reply head: "HTTP/1.1 <status>" with the headers given and
// "Connection: close".
std::string HttpHead(int status, const std::string& headers = "");
