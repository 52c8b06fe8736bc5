/*
 * Presents a tree of registry-style keys over a QSettings store, keeping each value as text whose
 * prefix carries its type. A key path is turned into a settings group by GroupOf, and OpenKey
 * leaves FSettings positioned in that group until CloseKey. The typed readers all go through Read,
 * which decodes the stored text into a TRaw, and then check the type they need; the typed writers
 * encode to text and go through Write. A key must be open before a write, while Read treats a
 * closed registry like a missing value.
 */
#include "platform/gui/Registry.h"

#include <QSettings>
#include <QStringList>
#include <cctype>
#include <cstring>

namespace {

const char* const kRootKey = "Software\\Corvane\\Quillet";

bool HasPrefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Gives -1 for a character that is no hexadecimal digit. Capitals are accepted too, although Hex
// writes small letters, so a value edited by hand still reads.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

// An empty string succeeds with no bytes, which is how a zero-length binary value reads back.
// After a bad digit, out may hold the bytes decoded before it, so it counts only when the result
// is true.
bool Unhex(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int a = HexDigit(s[i]), b = HexDigit(s[i + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back(static_cast<uint8_t>(a * 16 + b));
  }
  return true;
}

}  // namespace

TRegistry::TRegistry() = default;
// Closing here flushes the values of a key that is still open.
TRegistry::~TRegistry() { CloseKey(); }

// Backslashes at both ends are dropped and those inside become slashes, the separator QSettings
// uses for nested groups: "\Software\Corvane\Quillet\Toolbars\Main\" gives "Toolbars/Main". The
// root itself gives an empty group and true.
bool TRegistry::GroupOf(const std::string& key, std::string& group) {
  std::string k = key;
  while (!k.empty() && k.front() == '\\') k.erase(0, 1);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  const std::string root = kRootKey;
  if (k.size() < root.size()) return false;
  // Registry keys compare without regard to case.
  for (size_t i = 0; i < root.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(root[i])))
      return false;
  if (k.size() == root.size()) {
    group.clear();
    return true;
  }
  // The root must end at a separator; otherwise a sibling such as "Software\Corvane\QuilletX"
  // would pass as a sub-key.
  if (k[root.size()] != '\\') return false;
  group = k.substr(root.size() + 1);
  for (char& c : group)
    if (c == '\\') c = '/';
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  // The previous key is closed before the new one is checked, so a failed open leaves no key open.
  CloseKey();
  std::string group;
  if (!GroupOf(key, group)) return false;
  auto s = std::make_unique<QSettings>(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  if (!canCreate) {
    // The settings file has no empty groups, so a key counts as existing when it holds a value or
    // a sub-key.
    if (!group.empty()) {
      s->beginGroup(QString::fromStdString(group));
      const bool any = !s->childKeys().isEmpty() || !s->childGroups().isEmpty();
      // Back to the root, because beginGroup nests: the call below would otherwise lead to
      // "Toolbars/Toolbars".
      s->endGroup();
      if (!any) return false;
    } else if (s->allKeys().isEmpty()) {
      return false;
    }
  }
  if (!group.empty()) s->beginGroup(QString::fromStdString(group));
  FSettings = std::move(s);
  FGroup = group;
  FOpen = true;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  if (!OpenKey(key, false)) return false;
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  if (FSettings) {
    if (!FReadOnly) FSettings->sync();
    FSettings.reset();
  }
  FOpen = false;
  FReadOnly = false;
  FGroup.clear();
}

bool TRegistry::KeyExists(const std::string& key) {
  std::string group;
  if (!GroupOf(key, group)) return false;
  // A QSettings of its own, so the key open in this object and its group stay as they are.
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  if (group.empty()) return !s.allKeys().isEmpty();
  s.beginGroup(QString::fromStdString(group));
  return !s.childKeys().isEmpty() || !s.childGroups().isEmpty();
}

void TRegistry::RequireOpen() const {
  if (!FOpen) throw ERegistryException("No registry key is open");
}

TRegistry::TRaw TRegistry::Read(const std::string& name) const {
  // The type stays rdUnknown both for a missing value and when no key is open; each typed reader
  // decides what that means.
  TRaw r;
  if (!FOpen) return r;
  const QVariant v = FSettings->value(QString::fromStdString(name));
  if (!v.isValid()) return r;
  // A value that QSettings splits at commas was not written by us; it is
  // read back as the text it stood as.
  std::string s = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')).toStdString()
                                                        : v.toString().toStdString();
  // "dword:0000001f" gives the bytes 0, 0, 0, 31, joined with the highest first to 31. A prefix
  // followed by malformed digits is no error: the whole text, prefix included, is returned as a
  // string at the end.
  if (HasPrefix(s, "dword:")) {
    const std::string h = s.substr(6);
    std::vector<uint8_t> b;
    if (h.size() == 8 && Unhex(h, b)) {
      r.type = rdInteger;
      r.dword = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
      return r;
    }
  } else if (HasPrefix(s, "hex:")) {
    if (Unhex(s.substr(4), r.bytes)) {
      r.type = rdBinary;
      return r;
    }
  } else if (HasPrefix(s, "sz:")) {
    r.type = rdString;
    // One prefix is removed, so "sz:hex:00" comes back as the text "hex:00".
    r.text = s.substr(3);
    return r;
  }
  r.type = rdString;
  r.text = s;
  return r;
}

void TRegistry::Write(const std::string& name, const std::string& encoded) {
  RequireOpen();
  if (FReadOnly) throw ERegistryException("Failed to set data for '" + name + "'");
  FSettings->setValue(QString::fromStdString(name), QString::fromStdString(encoded));
}

bool TRegistry::ValueExists(const std::string& name) const {
  return FOpen && FSettings->contains(QString::fromStdString(name));
}

TRegDataType TRegistry::GetDataType(const std::string& name) const { return Read(name).type; }

bool TRegistry::DeleteValue(const std::string& name) {
  if (!FOpen || FReadOnly || !ValueExists(name)) return false;
  FSettings->remove(QString::fromStdString(name));
  return true;
}

std::string TRegistry::ReadString(const std::string& name) const {
  const TRaw r = Read(name);
  if (r.type == rdUnknown) return std::string();
  if (r.type != rdString) throw ERegistryException("Invalid data type for '" + name + "'");
  return r.text;
}

int32_t TRegistry::ReadInteger(const std::string& name) const {
  const TRaw r = Read(name);
  // A missing value has type rdUnknown and so raises here too. The cast below restores the sign:
  // ffffffff reads as -1.
  if (r.type != rdInteger) throw ERegistryException("Invalid data type for '" + name + "'");
  return static_cast<int32_t>(r.dword);
}

bool TRegistry::ReadBool(const std::string& name) const { return ReadInteger(name) != 0; }

double TRegistry::ReadFloat(const std::string& name) const {
  const TRaw r = Read(name);
  // The value must be exactly the eight bytes WriteFloat stored; they are copied back bit for bit,
  // without rounding through decimal text.
  if (r.type != rdBinary || r.bytes.size() != sizeof(double))
    throw ERegistryException("Invalid data type for '" + name + "'");
  double d;
  std::memcpy(&d, r.bytes.data(), sizeof d);
  return d;
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int size) const {
  const TRaw r = Read(name);
  // Everything is checked before the copy, so the buffer is untouched when this raises.
  if (r.type != rdBinary || size < 0 || r.bytes.size() > static_cast<size_t>(size))
    throw ERegistryException("Invalid data type for '" + name + "'");
  if (!r.bytes.empty()) std::memcpy(buffer, r.bytes.data(), r.bytes.size());
  return static_cast<int>(r.bytes.size());
}

std::vector<uint8_t> TRegistry::ReadBinary(const std::string& name) const {
  const TRaw r = Read(name);
  if (r.type != rdBinary) throw ERegistryException("Invalid data type for '" + name + "'");
  return r.bytes;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  // A text that looks like an encoded value gets "sz:" in front, or it would read back as another
  // type: "dword:1" is stored as "sz:dword:1".
  const bool tagged = HasPrefix(value, "sz:") || HasPrefix(value, "dword:") || HasPrefix(value, "hex:");
  Write(name, tagged ? "sz:" + value : value);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  // The highest byte goes first so that the digits read as the number: 31 becomes
  // "dword:0000001f", whatever the machine's byte order.
  const uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  Write(name, "dword:" + Hex(b, 4));
}

void TRegistry::WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteFloat(const std::string& name, double value) { WriteBinaryData(name, &value, sizeof value); }

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
  // A negative size stores an empty binary value.
  if (size < 0) size = 0;
  Write(name, "hex:" + Hex(static_cast<const uint8_t*>(buffer), static_cast<size_t>(size)));
}
