// A page file read on a worker thread before it is shown, so that the
// window's thread only moves the finished image into the page view.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <thread>

class TImagoIO;
class TPxBitmap;

class TPageReadAhead {
public:
  TPageReadAhead() = default;
  // Reads still running are asked to stop and waited for.
  ~TPageReadAhead();
  TPageReadAhead(const TPageReadAhead&) = delete;
  TPageReadAhead& operator=(const TPageReadAhead&) = delete;

  // A picture made from the page on the worker once it is read (the page
  // view's zoomed picture of it); nil for none.
  using TPrepare = std::function<std::unique_ptr<TPxBitmap>(TPxBitmap& page)>;
  // Starts reading the first page of file; prepare, then finished run on the
  // worker when the read is over (finished to post a message to the window's
  // thread). A read of the same, unchanged file started before is kept
  // (finished is not called again); a read of another file is dropped.
  // The page is read into an image set up like `like` (where it is kept,
  // how it converts), as a load into `like` itself would be.
  void Start(const std::string& file, TPxBitmap* like, std::function<void()> finished, TPrepare prepare = nullptr);
  // A read of file was started and is over (with or without success).
  bool Done(const std::string& file) const;
  // A read of file was started (running or over).
  bool Holds(const std::string& file) const;
  // When the read of file is over and succeeded and the file is unchanged
  // since it started: the page moves into io (TImagoIO::TakeLoadFrom) and
  // true is returned. Otherwise false: the caller reads the file itself. A
  // read of file is dropped either way. prepared, when given, receives what
  // prepare made.
  bool TakeInto(const std::string& file, TImagoIO* io, std::unique_ptr<TPxBitmap>* prepared = nullptr);
  // Forgets the read (one still running is asked to stop).
  void Drop();

private:
  struct TRead;
  std::shared_ptr<TRead> FRead;
  // Threads of dropped reads, joined once they end.
  std::vector<std::pair<std::shared_ptr<TRead>, std::thread>> FDropped;
  std::thread FThread;
  void JoinEnded();
};
