/*
 * Splits an http address into its parts and downloads the object it names into a stream through
 * libcurl. HttpDownload puts the address together again, sets up one transfer and blocks until it
 * ends. Meanwhile libcurl calls the callbacks, which write the body, report progress and stop the
 * transfer on an abort, a stall or too much data. They leave the reason in a shared TTransfer,
 * from which HttpDownload chooses the error text once the transfer is over.
 */
#include "imaging/io/PxHttp.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/core/DynLib.h"
#include "platform/core/Streams.h"

namespace {

// The transfer library, loaded on the first download so that programs that
// never download do not load it (and what it brings) at start-up.
struct TCurl {
  // The types come from curl's header without calling the functions, so calls are checked by the
  // compiler while the program needs no link to the library.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
};

// nullptr when the library cannot be loaded.
const TCurl* Curl() {
  static TCurl c;
  static bool ok = false;
  static std::once_flag once;
  // Runs once even when several threads start a first download together. A failed load is
  // remembered and not tried again, and curl_global_init runs before the first easy_init.
  std::call_once(once, [] {
    HMODULE lib = LoadLibrary("libcurl.so.4");
    if (!lib) return;
    ok = GetProc(lib, "curl_global_init", c.global_init) && GetProc(lib, "curl_easy_init", c.easy_init) &&
         GetProc(lib, "curl_easy_setopt", c.easy_setopt) && GetProc(lib, "curl_easy_perform", c.easy_perform) &&
         GetProc(lib, "curl_easy_getinfo", c.easy_getinfo) && GetProc(lib, "curl_easy_cleanup", c.easy_cleanup) &&
         GetProc(lib, "curl_easy_strerror", c.easy_strerror);
    if (ok) c.global_init(CURL_GLOBAL_DEFAULT);
  });
  return ok ? &c : nullptr;
}

// Lives on HttpDownload's stack and is used by the callbacks, which libcurl calls on the same
// thread inside easy_perform. The fields therefore need no lock.
struct TTransfer {
  using Clock = std::chrono::steady_clock;
  CURL* Curl = nullptr;
  TStream* Out = nullptr;
  const TPxHttpOptions* Options = nullptr;
  int64_t Received = 0;
  bool TooLarge = false;
  bool Aborted = false;
  // Starts outside the range 0 to 100, so that 0 percent is reported too.
  int LastPercent = -1;
  // When the last byte (of a header or of the body) arrived, or the
  // transfer started; Stalled once nothing has for the stall limit.
  Clock::time_point LastArrival = Clock::now();
  curl_off_t LastBodyBytes = 0;
  bool Stalled = false;
};

bool AbortRequested(const TTransfer& t) {
  // Relaxed order is enough, since the flag stands alone and no other data is read on the strength
  // of it.
  return t.Options->Aborting && t.Options->Aborting->load(std::memory_order_relaxed) != 0;
}

// Returning less than n makes libcurl end the transfer with a write error. The flags set here tell
// HttpDownload the real reason.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  TTransfer& t = *static_cast<TTransfer*>(user);
  const size_t n = size * count;
  if (AbortRequested(t)) {
    t.Aborted = true;
    return 0;
  }
  // Checked before writing, so out never receives more than MaxBytes. With a limit of 1000 and 900
  // received, a block of 200 is refused and out keeps 900 bytes.
  if (t.Received + static_cast<int64_t>(n) > t.Options->MaxBytes) {
    t.TooLarge = true;
    return 0;
  }
  if (t.Out->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return 0;
  t.Received += static_cast<int64_t>(n);
  if (t.Options->Progress) {
    curl_off_t length = -1;
    // Without a known length there is no percentage to report. With 512 of 2048 bytes received the
    // result is 25, and the caller hears of it only when the whole number changes.
    if (Curl()->easy_getinfo(t.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      int percent = static_cast<int>(static_cast<double>(t.Received) * (100.0 / static_cast<double>(length)));
      if (percent > 100) percent = 100;
      if (percent != t.LastPercent) {
        t.LastPercent = percent;
        t.Options->Progress(percent);
      }
    }
  }
  return n;
}

// Header bytes are not part of the body count that TransferInfo watches, so their arrival is noted
// here. Returning the full size tells libcurl to go on.
size_t HeaderLine(char*, size_t size, size_t count, void* user) {
  static_cast<TTransfer*>(user)->LastArrival = TTransfer::Clock::now();
  return size * count;
}

// Called by libcurl while the transfer runs, about once a second when
// nothing arrives.
int TransferInfo(void* user, curl_off_t, curl_off_t bodyBytes, curl_off_t, curl_off_t) {
  TTransfer& t = *static_cast<TTransfer*>(user);
  if (AbortRequested(t)) {
    t.Aborted = true;
    return 1;
  }
  const auto now = TTransfer::Clock::now();
  // A change in either direction counts as arrival, so a count that starts again after a redirect
  // is no stall. A StallSeconds of zero or less turns the limit off.
  if (bodyBytes != t.LastBodyBytes) {
    t.LastBodyBytes = bodyBytes;
    t.LastArrival = now;
  } else if (t.Options->StallSeconds > 0 && now - t.LastArrival >= std::chrono::seconds(t.Options->StallSeconds)) {
    t.Stalled = true;
    return 1;
  }
  return 0;
}

bool IsDecimal(const std::string& s) {
  // Nine digits reach at most 999999999, which fits an int, so the atoi that follows cannot
  // overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// On failure the address may be partly filled, so it is to be used only when the result is true.
bool ParseHttpAddress(const std::string& url, TPxHttpAddress& address, std::string& why) {
  address = TPxHttpAddress{};
  // A space or line break would break up the request line. Bytes from 0x80 up are let through.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F || c == ' ') {
      why = "the address holds a control character or a space";
      return false;
    }
  if (url.size() < 7) {
    why = "not an http:// address";
    return false;
  }
  std::string scheme = url.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http://") {
    why = "not an http:// address";
    return false;
  }
  const std::string rest = url.substr(7);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    why = "the address names no object after the host";
    return false;
  }
  std::string host = rest.substr(0, slash);
  address.Object = rest.substr(slash);
  // Only the part before the first slash is searched; an "@" in the object name is accepted.
  if (host.find('@') != std::string::npos) {
    why = "user names in the host part are not accepted";
    return false;
  }
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    host.resize(colon);
    // A port that is not a number from 1 to 65535 falls back to 80: "host:8080" gives 8080, while
    // "host:0" and "host:abc" give 80.
    address.Port = 80;
    if (IsDecimal(port)) {
      const int p = std::atoi(port.c_str());
      if (p >= 1 && p <= 65535) address.Port = p;
    }
  }
  if (host.empty()) {
    why = "the address names no host";
    return false;
  }
  address.Host = host;
  return true;
}

std::string HttpAddressText(const TPxHttpAddress& address) {
  return "http://" + address.Host + ":" + std::to_string(address.Port) + address.Object;
}

// Each false return sets error. What had arrived by then has already been written to out, so the
// caller must discard it.
bool HttpDownload(const TPxHttpAddress& address, const TPxHttpOptions& options, TStream& out, std::string& error) {
  error.clear();
  const TCurl* lib = Curl();
  if (!lib) {
    error = "downloads need libcurl (libcurl.so.4), which cannot be loaded";
    return false;
  }
  const std::string where = HttpAddressText(address);
  CURL* curl = lib->easy_init();
  if (!curl) {
    error = "cannot start a download";
    return false;
  }
  TTransfer t;
  t.Curl = curl;
  t.Out = &out;
  t.Options = &options;
  char curlError[CURL_ERROR_SIZE] = {};
  // The host's letter case and the object name (query text included) go out
  // as given.
  lib->easy_setopt(curl, CURLOPT_URL, where.c_str());
  // Without this libcurl would resolve "/../" and "/./" in the path before sending it.
  lib->easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  lib->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  lib->easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib->easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.*");
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay within these two protocols. ParseHttpAddress accepts http only, so https comes
  // into play through a redirect, and the certificate checks below matter then.
  lib->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which do not go well with several threads.
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.ConnectTimeoutSeconds));
  // The stall limit is kept by TransferInfo: libcurl's own low-speed limit
  // would also end a server that sends steadily but slowly.
  if (options.TotalSeconds > 0) lib->easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.TotalSeconds));
  // Refuses a file whose announced size is too large before its body arrives; WriteBody covers
  // bodies of unannounced size.
  lib->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.MaxBytes));
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderLine);
  lib->easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  // libcurl calls TransferInfo only with this set to 0. Otherwise stalls would go unnoticed, and
  // so would an abort while no data arrives.
  lib->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, TransferInfo);
  lib->easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  // An empty proxy turns the environment's proxy variables off.
  lib->easy_setopt(curl, CURLOPT_PROXY, options.ProxyAddress.c_str());
  if (!options.ProxyAddress.empty()) {
    lib->easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (!options.ProxyUser.empty() || !options.ProxyPassword.empty()) {
      lib->easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.ProxyUser.c_str());
      lib->easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.ProxyPassword.c_str());
      lib->easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  }
  const auto started = std::chrono::steady_clock::now();
  // The stall time counts from here, not from the creation of t.
  t.LastArrival = started;
  const CURLcode rc = lib->easy_perform(curl);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long status = 0;
  // The status has to be read before the cleanup frees the handle. It stays 0 when no answer came.
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  lib->easy_cleanup(curl);

  // The flags are looked at before rc, which would show only a write error or a stopped callback.
  // An abort request that comes after a completed transfer does not spoil it.
  if (t.Aborted || (rc != CURLE_OK && AbortRequested(t))) {
    error = "download aborted: " + where;
    return false;
  }
  if (t.Stalled) {
    error = "nothing arrived for " + std::to_string(options.StallSeconds) + " seconds: " + where;
    return false;
  }
  if (t.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    error = "the download exceeds " + std::to_string(options.MaxBytes) + " bytes: " + where;
    return false;
  }
  // The connection and total limits give the same code, so the elapsed time tells them apart. With
  // TotalSeconds 30, an end at 29.6 seconds counts as the total limit and one at 10 as no answer;
  // the half second allows for timer differences.
  if (rc == CURLE_OPERATION_TIMEDOUT && options.TotalSeconds > 0 && seconds >= options.TotalSeconds - 0.5) {
    error = "the download did not end within " + std::to_string(options.TotalSeconds) + " seconds: " + where;
    return false;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    error = "the server did not answer in time: " + where;
    return false;
  }
  if (rc != CURLE_OK) {
    // libcurl's own message names hosts and reasons, never the proxy password.
    error = std::string("download failed (") + (curlError[0] ? curlError : lib->easy_strerror(rc)) + "): " + where;
    return false;
  }
  // libcurl counts an error page as a successful transfer, so its text may already be in out when
  // this returns false.
  if (status < 200 || status > 299) {
    error = "the server answered " + std::to_string(status) + ": " + where;
    return false;
  }
  return true;
}
