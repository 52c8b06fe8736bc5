// An HTTPS download into memory over libcurl, run on a worker thread.
// Every event is delivered on the user-interface thread through the Qt
// event loop of the thread that created the object; events queued for an
// object that has been destroyed are dropped.
//
// Only https addresses are fetched, with certificate and host checks on; an
// HTTP error status fails the transfer, so an error page never becomes the
// result.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TWinHTTP : public QObject {
public:
  explicit TWinHTTP(QObject* parent = nullptr);
  ~TWinHTTP() override;  // abandons a running transfer and waits for its thread

  const std::string& URL() const { return url_; }
  void SetURL(const std::string& v) { url_ = v; }
  // A PEM file of trusted certificate authorities; empty: the system's.
  const std::string& CAFile() const { return caFile_; }
  void SetCAFile(const std::string& v) { caFile_ = v; }

  // Starts the transfer. Returns false (and starts nothing) when the address
  // is not https or a transfer is already running.
  bool Read();
  void Abort();
  bool Busy() const { return running_; }

  // percent (-1 when the total is unknown), bytes read, total (0 unknown)
  std::function<void(int, std::uint64_t, std::uint64_t)> OnProgress;
  std::function<void(const std::vector<unsigned char>&)> OnDone;
  // A transfer that failed before its end, with a status text.
  std::function<void(const std::string&)> OnDoneInterrupted;
  // The connection broke off while data was arriving.
  std::function<void(const std::string&)> OnConnLost;

  // True for an address this client agrees to fetch.
  static bool IsAcceptedUrl(const std::string& url);

private:
  void Run(const std::string& url, const std::string& ca);  // on the worker thread
  std::string url_, caFile_;
  std::thread worker_;
  std::atomic<bool> abort_{false};
  bool running_ = false;
};
