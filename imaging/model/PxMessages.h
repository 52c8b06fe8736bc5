// The message table of the image dialogs: 139 captions in 20 language
// slots, filled once at start-up. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

enum TMsgLanguage : uint8_t {
  msSystem = 0,
  msEnglish = 1,
  msItalian = 2,
  msGerman = 3,
  msSpanish = 4,
  msFrench = 5,
  msPortuguese = 6,
  msGreek = 7,
  msRussian = 8,
  msDutch = 9,
  msSwedish = 10,
  msPolish = 11,
  msJapanese = 12,
  msCzech = 13,
  msFinnish = 14,
  msFarsi = 15,
  msChinese = 16,
  msChineseTraditional = 17,
  msDanish = 18,
  msUser = 19,
};
constexpr int MsgLanguageCount = 20;
constexpr int MsgCount = 139;

// Fills slots 1 to 17 (start-up); slots 18 and 19 and slot 0 stay empty.
void InitializeMessageTable();
// Empties every slot (shut-down).
void FinalizeMessageTable();

// Stores text at [language][index]. Raises EInvalidArgument for a language
// or index outside the table.
void SetMessageText(TMsgLanguage language, int index, const std::string& text);
// The text of a message: msSystem becomes the slot of the locale's language;
// an empty entry falls back to English. "" for an index outside the table.
void GetMessageText(int index, TMsgLanguage language, std::string& text);
std::string GetMessageText(int index, TMsgLanguage language);

// The locale msSystem stands for, as a Windows-style primary language
// identifier (0x07 German, 0x09 English, ...) and sub-language (for Chinese:
// 1 traditional, 2 simplified). Read from the environment at start-up
// (LC_ALL, LC_MESSAGES, LANG); callers may set it.
void SetMessageLocale(int primaryLanguage, int subLanguage);
// The primary language and sub-language of a POSIX locale name such as
// "de_DE.UTF-8" or "zh_HK"; 0, 0 when not known.
void LocaleNameToLanguage(const std::string& name, int& primaryLanguage, int& subLanguage);
// The slot msSystem maps to for a primary language and sub-language.
TMsgLanguage LanguageSlot(int primaryLanguage, int subLanguage);
