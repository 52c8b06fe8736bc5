// TRegistry: the registry of the current user, kept in
// QSettings("Corvane", "Quillet") (an INI file under $XDG_CONFIG_HOME).
//
// The key "\Software\Corvane\Quillet" is the root of that file; its sub-keys
// are groups ("\Software\Corvane\Quillet\Toolbars" is the group "Toolbars").
// Other keys cannot be opened.
//
// Values keep their registry type in the file, so that a read of the wrong
// type fails as it does on the registry:
//   REG_SZ      the text as it stands ("sz:" + text when the text itself
//               starts with one of the type prefixes below)
//   REG_DWORD   "dword:" + 8 hexadecimal digits
//   REG_BINARY  "hex:" + 2 hexadecimal digits a byte
// A value written by another program as a plain text (QuilletDownLoad's
// "GhostScriptDLL") reads as REG_SZ.
//
// Reads of a missing value: ReadString gives ""; ReadInteger, ReadBool,
// ReadFloat and ReadBinaryData raise ERegistryException, as does a value of
// another type. Writes go to the file when the key is closed (or the object
// destroyed); only the values written are changed, so values another process
// wrote meanwhile survive.
//
// Ownership: the object owns its QSettings. Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

class QSettings;

QUILLET_DECLARE_EXCEPTION(ERegistryException, Exception);

enum TRegDataType { rdUnknown, rdString, rdInteger, rdBinary };

class TRegistry {
public:
  TRegistry();
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens a key ("\Software\Corvane\Quillet" or below). Without `canCreate`
  // a key that holds nothing yet fails. False for keys outside Quillet's.
  bool OpenKey(const std::string& key, bool canCreate);
  // Opens for reading only: nothing is written while it is open.
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();
  bool KeyExists(const std::string& key);

  bool ValueExists(const std::string& name) const;
  TRegDataType GetDataType(const std::string& name) const;
  bool DeleteValue(const std::string& name);

  std::string ReadString(const std::string& name) const;
  int32_t ReadInteger(const std::string& name) const;
  bool ReadBool(const std::string& name) const;
  double ReadFloat(const std::string& name) const;
  // Copies the value's bytes into `buffer`; raises when the value is missing,
  // not binary or longer than `size`. Returns the number of bytes.
  int ReadBinaryData(const std::string& name, void* buffer, int size) const;
  std::vector<uint8_t> ReadBinary(const std::string& name) const;

  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteBool(const std::string& name, bool value);
  void WriteFloat(const std::string& name, double value);
  void WriteBinaryData(const std::string& name, const void* buffer, int size);

  // The group of the open key ("" for the root), for tests.
  const std::string& CurrentGroup() const { return FGroup; }

private:
  struct TRaw {
    TRegDataType type = rdUnknown;
    std::string text;
    std::vector<uint8_t> bytes;
    uint32_t dword = 0;
  };
  TRaw Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& encoded);
  void RequireOpen() const;
  static bool GroupOf(const std::string& key, std::string& group);

  std::unique_ptr<QSettings> FSettings;
  std::string FGroup;
  bool FOpen = false;
  bool FReadOnly = false;
};
