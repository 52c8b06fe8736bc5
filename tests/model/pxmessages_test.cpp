/*
 * Checks the texts GetMessageText returns for a message index and a language slot: built-in
 * translations, English where a slot has no text, texts stored with SetMessageText, and msSystem,
 * which follows SetMessageLocale. Stored texts and the locale outlive a test, so the fixture
 * resets both afterwards and the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include "imaging/model/PxMessages.h"
#include "platform/core/Exceptions.h"

namespace {

class MessagesTest : public ::testing::Test {
protected:
  void TearDown() override {
    InitializeMessageTable();  // undo stored texts and the locale
  }
};

TEST_F(MessagesTest, TableTextsAndFallback) {
  EXPECT_EQ(GetMessageText(3, msEnglish), "OK");
  EXPECT_EQ(GetMessageText(0, msEnglish), "Preview");
  EXPECT_EQ(GetMessageText(128, msEnglish), "Automatically updates your preview with the changes you have selected");
  EXPECT_EQ(GetMessageText(138, msEnglish), "Channels");
  EXPECT_EQ(GetMessageText(0, msGerman), "Vorschau");
  EXPECT_EQ(GetMessageText(0, msFrench), "Prévisualisation");
  EXPECT_EQ(GetMessageText(3, msSpanish), "Aceptar");
  EXPECT_EQ(GetMessageText(3, msFrench), "Ok");
  EXPECT_EQ(GetMessageText(4, msItalian), "Annulla");
  EXPECT_EQ(GetMessageText(4, msGerman), "Abbrechen");
  EXPECT_EQ(GetMessageText(123, msPolish), "Rate");
  // Every built-in language has its own texts.
  for (int slot = msItalian; slot <= msChineseTraditional; ++slot)
    EXPECT_NE(GetMessageText(4, static_cast<TMsgLanguage>(slot)), "Cancel") << slot;
  EXPECT_EQ(GetMessageText(15, msRussian), "Красный");
  EXPECT_EQ(GetMessageText(0, msChinese), "预览");
  // Danish and the user slot have no texts of their own here, so every index must give the English
  // one. For msUser this holds just while nothing has been stored.
  for (int i = 0; i < MsgCount; ++i) {
    EXPECT_EQ(GetMessageText(i, msDanish), GetMessageText(i, msEnglish));
    EXPECT_EQ(GetMessageText(i, msUser), GetMessageText(i, msEnglish));
    EXPECT_FALSE(GetMessageText(i, msEnglish).empty()) << i;
  }
  // MsgCount is one past the last index. Reading out of range gives an empty text, while storing
  // there throws.
  EXPECT_EQ(GetMessageText(MsgCount, msEnglish), "");
  EXPECT_EQ(GetMessageText(-1, msEnglish), "");
}

TEST_F(MessagesTest, SetMessageTextChecksItsArguments) {
  SetMessageText(msUser, 0, "Aperçu maison");
  EXPECT_EQ(GetMessageText(0, msUser), "Aperçu maison");
  // Storing index 0 leaves index 1 on its English fallback.
  EXPECT_EQ(GetMessageText(1, msUser), "Original");
  EXPECT_THROW(SetMessageText(msUser, MsgCount, "x"), EInvalidArgument);
  EXPECT_THROW(SetMessageText(msUser, -1, "x"), EInvalidArgument);
  EXPECT_THROW(SetMessageText(static_cast<TMsgLanguage>(20), 0, "x"), EInvalidArgument);
}

TEST_F(MessagesTest, SystemLanguageFollowsTheLocale) {
  struct TCase {
    const char* locale;
    const char* message0;
  } cases[] = {{"de_DE.UTF-8", "Vorschau"},     {"fr_CA", "Prévisualisation"}, {"da_DK.UTF-8", "Preview"},
               {"zh_HK.UTF-8", "Preview"},      {"tlh_XX", "Preview"},         {"C", "Preview"}};
  for (const auto& c : cases) {
    int primary, sub;
    LocaleNameToLanguage(c.locale, primary, sub);
    // msSystem depends on the last locale set, so this call must come before the read below.
    SetMessageLocale(primary, sub);
    EXPECT_EQ(GetMessageText(0, msSystem), c.message0) << c.locale;
  }
  int primary, sub;
  LocaleNameToLanguage("zh_CN.UTF-8", primary, sub);
  EXPECT_EQ(LanguageSlot(primary, sub), msChinese);
  LocaleNameToLanguage("zh_TW", primary, sub);
  EXPECT_EQ(LanguageSlot(primary, sub), msChineseTraditional);
}

}  // namespace
