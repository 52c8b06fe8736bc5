// Downloading one image from an http:// address into memory (libcurl).
//
// Shared by every "load from URL" road of the I/O components. The download
// is bounded: a size cap (a larger announced Content-Length is refused before
// any body is read), a connect timeout, a stall limit (nothing at all
// arriving for that long) and a bound on the whole download (a server
// dripping a byte now and then, however seldom within the stall limit, ends
// there), and the caller's aborting flag is polled while bytes arrive. The environment's proxy
// variables are never used: the request goes direct or through the proxy the
// caller names; proxy credentials go to the proxy only. Redirects are
// followed (at most 5, http and https only, certificates verified). Error
// texts never carry a password.
//
// Thread-safe: each call uses its own transfer; libcurl's process-wide
// set-up runs once, guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TStream;

// The parts of an http:// address as the components read it: the host part
// is what precedes the first "/" after the scheme, the object name runs from
// that "/" to the end (query text included). A host part "name:port" splits
// at its first ":"; a port that is not a decimal number in 1..65535 gives 80.
struct TPxHttpAddress {
  std::string Host;
  int Port = 80;
  std::string Object;
};

// Parses url into address. False (with why) when the scheme is not "http://"
// (any letter case), there is no "/" after the host, the host is empty or
// holds "@", or the address holds a control character or a space.
bool ParseHttpAddress(const std::string& url, TPxHttpAddress& address, std::string& why);
// The address as messages name it: "http://host:port/object".
std::string HttpAddressText(const TPxHttpAddress& address);

struct TPxHttpOptions {
  // "host:port" of an HTTP proxy; empty: direct.
  std::string ProxyAddress;
  // Sent to the proxy only (Proxy-Authorization), never to the server.
  std::string ProxyUser;
  std::string ProxyPassword;
  // Largest body accepted, in bytes.
  int64_t MaxBytes = int64_t(256) << 20;
  // Seconds allowed to connect, and without a single byte arriving (of the
  // reply's head or body; 0: no limit).
  int ConnectTimeoutSeconds = 30;
  int StallSeconds = 60;
  // Seconds the whole download may take, connection included; 0: no bound.
  int TotalSeconds = 300;
  // Polled while the transfer runs: non-zero stops it (the download fails).
  const std::atomic<uint8_t>* Aborting = nullptr;
  // Called with 0..100 while a body of announced length arrives; not called
  // when the server gives no length.
  std::function<void(int percent)> Progress;
};

// Downloads address into out (appended). True when the server answered 2xx
// (after redirects) and the whole body arrived within the bounds; otherwise
// false with a message in error (no password in it) and out holding what
// arrived.
bool HttpDownload(const TPxHttpAddress& address, const TPxHttpOptions& options, TStream& out, std::string& error);
