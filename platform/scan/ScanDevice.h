// Scanners on this platform: a thin layer over the SANE library (libsane)
// shared by the source manager and the device manager of the acquisition
// engines. Devices are listed and opened by SANE name; options are reached
// by their SANE names; a page is started and read in whole rows laid out as
// the acquisition engines expect them (chunky samples, 1-bit rows with 0 =
// black, most significant bit first; 16-bit samples in host byte order).
//
// Threads: any. Every call into SANE runs on the scanner thread
// (ScanThread.h), the calling thread waiting for it; a call made while that
// thread is held by a device that does not answer fails (false, empty,
// Failed) instead of waiting. The library is initialised on first use and
// left up until ScanShutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TScanDeviceInfo {
  std::string Name;  // SANE device name, e.g. "test:0"
  std::string Vendor;
  std::string Model;
  std::string Type;
};

// A numeric option's constraint: a list of values, or a range (step 0 for
// continuous values), or nothing.
struct TScanNumberConstraint {
  std::vector<double> Values;
  bool IsRange = false;
  double Min = 0, Max = 0, Step = 0;
};

// What one page (all frames of it) looks like.
struct TScanPageInfo {
  int Width = 0;          // pixels per row
  int Lines = 0;          // rows; -1 while the device does not know yet
  int Depth = 8;          // bits per sample: 1, 8 or 16
  int Channels = 1;       // 1 gray, 3 red-green-blue
  int BytesPerRow = 0;    // of the rows ReadRows hands out
  double XResolution = 0;
  double YResolution = 0;
};

enum class TScanStatus { Good, NoDocuments, Cancelled, Failed };

class TScanDevice {
public:
  // Every device SANE reports (local and network), in its order.
  static std::vector<TScanDeviceInfo> List();
  // nullptr when the device cannot be opened.
  static std::unique_ptr<TScanDevice> Open(const std::string& name);
  ~TScanDevice();
  TScanDevice(const TScanDevice&) = delete;
  TScanDevice& operator=(const TScanDevice&) = delete;

  const std::string& Name() const { return FName; }

  // ----- options, by SANE name; inactive options count as missing
  bool HasOption(const std::string& name) const;
  bool GetNumber(const std::string& name, double& value) const;
  bool SetNumber(const std::string& name, double value);
  bool GetString(const std::string& name, std::string& value) const;
  bool SetString(const std::string& name, const std::string& value);
  bool GetBool(const std::string& name, bool& value) const;
  bool SetBool(const std::string& name, bool value);
  TScanNumberConstraint NumberConstraint(const std::string& name) const;
  std::vector<std::string> StringList(const std::string& name) const;
  // The option's unit is millimetres (geometry options).
  bool IsMillimetres(const std::string& name) const;

  // ----- pages
  // Starts the next page (for a feeder: feeds it). A three-pass colour page
  // is read whole here, so that its rows come out interleaved.
  TScanStatus StartPage();
  bool PageActive() const { return FActive; }
  const TScanPageInfo& PageInfo() const { return FInfo; }
  // Reads up to maxRows whole rows into dest (PageInfo().BytesPerRow each):
  // what the device hands over, waiting only while not one row has come.
  // Returns the rows read; eof is set when the page ended (then Lines is
  // known). A device error ends the page with status Failed; a set *stop,
  // looked at before each read from the device, with status Cancelled.
  int ReadRows(uint8_t* dest, int maxRows, bool& eof, TScanStatus& status, const std::atomic<bool>* stop = nullptr);
  // Rows handed out so far on this page.
  int RowsRead() const { return FRowsRead; }
  // Ends the page or the batch on the device. A page the device has not
  // started delivering is given time to start first (see AwaitReader).
  void Cancel();

private:
  friend void ScanEndLibrary();
  TScanDevice() = default;
  // Closes the handle for good (ScanShutdown, before the library ends).
  void CloseHandle();
  int FindOption(const std::string& name) const;
  // sane_start, noting when the page started; the SANE status.
  int StartDevice();
  // Waits until a started page's reader can be stopped safely.
  void AwaitReader();
  // sane_cancel, after AwaitReader for a started page.
  void CancelDevice();
  int ReadRowsHere(uint8_t* dest, int maxRows, bool& eof, TScanStatus& status, const std::atomic<bool>* stop);
  bool ReadFrameInfo();
  bool ReadWholeThreePass(TScanStatus& status);
  void ConvertRow(uint8_t* row) const;

  void* FHandle = nullptr;
  std::string FName;
  bool FActive = false;
  bool FEof = false;
  TScanPageInfo FInfo;
  int FRowsRead = 0;
  int FSaneBytesPerLine = 0;
  bool FInvertBits = false;
  bool FStarted = false;            // sane_start succeeded, no cancel since
  bool FDelivered = false;          // a read of this page returned bytes
  int64_t FStartedAt = 0;           // steady clock ticks of the start
  std::vector<uint8_t> FCarry;      // bytes read, not handed out yet,
  size_t FCarryAt = 0;              // at [FCarryAt, FCarryEnd)
  size_t FCarryEnd = 0;
  std::vector<uint8_t> FWhole;      // a three-pass page, interleaved
  size_t FWholeAt = 0;
  bool FFromWhole = false;
};

// A packed DIB (header, colour table, bottom-up rows) of a page's rows as
// ReadRows hands them out: 1-bit pages with black at entry 0, gray pages
// 8-bit with a gray table, colour 24-bit; 16-bit samples keep their high
// bytes.
std::vector<uint8_t> ScanPageToDib(const TScanPageInfo& page, const std::vector<uint8_t>& rows, int lines);

// Ends the SANE library (all devices must be closed).
void ScanShutdown();
// Ends the SANE library and the scanner thread at the end of the program,
// waiting at most ms; false when a device held the thread longer (the
// program may then end without it).
bool ScanShutdownWithin(int ms);
