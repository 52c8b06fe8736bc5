/*
 * Fetches one address at a time into a byte vector and reports the outcome through callbacks. Read
 * checks the address and starts a thread on Run, where libcurl feeds WriteBody and
 * ProgressCallback with a Transfer that lives on Run's stack. While it runs, abort_ is the only
 * member the worker reads; the address and CA file are copied in, and results go back as queued
 * calls. Each way out of Run queues a call that clears running_, so a new Read is accepted only
 * after the event loop has handled it.
 */
#include "downloader/HttpDownload.h"

#include <QMetaObject>

#include <curl/curl.h>

#include <cctype>
#include <chrono>

namespace {
// Installers beyond this size are refused rather than held in memory.
constexpr std::uint64_t kMaxSize = 1024ull * 1024 * 1024;

struct Transfer {
  TWinHTTP* owner;
  std::atomic<bool>* abort;
  std::vector<unsigned char> data;
  // -2 matches neither -1 (total unknown) nor a real percentage, so the first progress call is
  // posted whatever its value.
  int lastPercent = -2;
  std::chrono::steady_clock::time_point lastPost{};
};

size_t WriteBody(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR, which Run reports
  // as a file that is too large.
  if (t->data.size() + bytes > kMaxSize) return 0;
  t->data.insert(t->data.end(), ptr, ptr + bytes);
  return bytes;
}
int ProgressCallback(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* tr = static_cast<Transfer*>(user);
  if (tr->abort->load()) return 1;
  const int percent = total > 0 ? static_cast<int>(now * 100 / total) : -1;
  const auto clock = std::chrono::steady_clock::now();
  // Posts when the percentage changes or 200 ms have passed, so frequent calls do not flood the
  // event loop. 50 of 200 bytes gives 25; with an unknown total it stays at -1 and only the time
  // rule lets new byte counts through.
  if (percent == tr->lastPercent && clock - tr->lastPost < std::chrono::milliseconds(200))
    return 0;
  tr->lastPercent = percent;
  tr->lastPost = clock;
  TWinHTTP* owner = tr->owner;
  const auto got = static_cast<std::uint64_t>(now), all = static_cast<std::uint64_t>(total);
  QMetaObject::invokeMethod(owner, [owner, percent, got, all] {
    if (owner->OnProgress) owner->OnProgress(percent, got, all);
  }, Qt::QueuedConnection);
  return 0;
}
}  // namespace

TWinHTTP::TWinHTTP(QObject* parent) : QObject(parent) {}

TWinHTTP::~TWinHTTP() {
  // Set before the join, so that ProgressCallback returns 1 at its next call and the wait ends
  // early. A std::thread must not be destroyed while joinable.
  abort_ = true;
  if (worker_.joinable()) worker_.join();
}

bool TWinHTTP::IsAcceptedUrl(const std::string& url) {
  static const std::string kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

bool TWinHTTP::Read() {
  if (running_ || !IsAcceptedUrl(url_)) return false;
  // A finished worker stays joinable until it is joined, and assigning over a joinable std::thread
  // terminates the program.
  if (worker_.joinable()) worker_.join();
  abort_ = false;
  running_ = true;
  worker_ = std::thread([this, url = url_, ca = caFile_] { Run(url, ca); });
  return true;
}

void TWinHTTP::Abort() { abort_ = true; }

void TWinHTTP::Run(const std::string& url, const std::string& ca) {
  Transfer t{this, &abort_, {}, -2, {}};
  CURL* curl = curl_easy_init();
  CURLcode rc = CURLE_FAILED_INIT;
  long status = 0;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // With the next option this gives up after 60 seconds below 1 byte per second. There is no
    // limit on the total time, so a slow but steady download can finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "QuilletDownLoad");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_xferinfo_callback progress = ProgressCallback;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
  }
  // Tested before rc, so a transfer that completes just as Abort is called is dropped too: neither
  // OnDone nor a failure callback follows.
  if (abort_) {
    QMetaObject::invokeMethod(this, [this] { running_ = false; }, Qt::QueuedConnection);
    return;
  }
  if (rc == CURLE_OK) {
    // Must be read before the capture below moves t.data away.
    const auto size = static_cast<std::uint64_t>(t.data.size());
    QMetaObject::invokeMethod(this, [this, data = std::move(t.data), size] {
      running_ = false;
      if (OnProgress) OnProgress(100, size, size);
      if (OnDone) OnDone(data);
    }, Qt::QueuedConnection);
    return;
  }
  std::string text;
  bool lost = false;
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    text = "Download failed: HTTP status " + std::to_string(status);
  } else if (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE) {
    text = "Connection Lost";
    lost = true;
  } else if (rc == CURLE_WRITE_ERROR) {
    text = "Download failed: the file is too large";
  } else {
    text = std::string("Download failed: ") + curl_easy_strerror(rc);
  }
  QMetaObject::invokeMethod(this, [this, text, lost] {
    running_ = false;
    // Without an OnConnLost handler a lost connection is reported through OnDoneInterrupted
    // instead.
    if (lost && OnConnLost) OnConnLost(text);
    else if (OnDoneInterrupted) OnDoneInterrupted(text);
  }, Qt::QueuedConnection);
}
